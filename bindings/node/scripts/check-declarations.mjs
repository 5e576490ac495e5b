#!/usr/bin/env node
// Holds the package's declarations against the C headers, so that neither can drift:
//   - the headers are parsed by clang (its JSON syntax tree): every function each header
//     declares must be in lib/declarations.js, for the library that header belongs to, with
//     the same number of arguments and each argument and result of the same kind (integer
//     width, floating point, pointer, callback type); a pointer the C side writes through
//     must be marked _Out_ or _Inout_; no declaration may name a function the headers lack;
//   - index.d.ts is parsed by TypeScript: every export must be a method of Binding (or be
//     listed in HandledInside), with as many arguments as the C export less the one-shot
//     callback its Promise stands for and less the out-pointers its result object carries;
//     every ...Async export and no synchronous one answers a Promise; `raw` offers only
//     methods Binding has, with the same arguments;
//   - index.d.ts compiles under TypeScript's --strict and types test/typed-host.ts;
//   - every integer constant the headers #define (versions and the event marker aside) is
//     in index.js's `constants` and index.d.ts's, with the same value.
//
//   node scripts/check-declarations.mjs [REPOSITORY_ROOT]
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

const here = dirname(fileURLToPath(import.meta.url));
const packageDir = resolve(here, '..');
const root = resolve(process.argv[2] ?? join(packageDir, '../..'));
const require = createRequire(import.meta.url);
const { callbacks, libraries, parsePrototype } = require('../lib/declarations.js');
const { constants } = require('../index.js');

const problems = [];
const problem = (text) => problems.push(text);

// ---- the C side ---------------------------------------------------------------------------
// Top-level declarations of `header` itself (not of what it includes), from clang's tree.
// The tree names a node's file only when it differs from the node before, so the file is
// carried along in order.
// clang itself, or Debian's versioned one (CLANG names another).
const clang = [process.env.CLANG, 'clang', 'clang-14', 'clang-15', 'clang-16'].find(
  (name) => name && spawnSync(name, ['--version'], { stdio: 'ignore' }).status === 0,
);
if (!clang) {
  console.error('check-declarations: no clang found (set CLANG)');
  process.exit(2);
}
function headerDeclarations(header) {
  const out = execFileSync(clang, ['-x', 'c', '-std=c11', '-fsyntax-only', '-Xclang', '-ast-dump=json', header], {
    maxBuffer: 256 << 20,
    encoding: 'utf8',
  });
  const tree = JSON.parse(out);
  let file = null;
  const own = [];
  for (const node of tree.inner ?? []) {
    const loc = node.loc ?? {};
    const at = loc.spellingLoc?.file ?? loc.expansionLoc?.file ?? loc.file;
    if (at) file = at;
    if (file && resolve(file) === resolve(header) && !node.isImplicit) own.push(node);
  }
  return own;
}
function cFunctions(header) {
  const nodes = headerDeclarations(header);
  const callbackTypes = new Set(
    nodes.filter((n) => n.kind === 'TypedefDecl' && /\(\*\)/.test(n.type.qualType)).map((n) => n.name),
  );
  const functions = [];
  for (const node of nodes) {
    if (node.kind !== 'FunctionDecl') continue;
    const params = (node.inner ?? []).filter((n) => n.kind === 'ParmVarDecl').map((p) => p.type.qualType);
    const result = node.type.qualType.slice(0, node.type.qualType.indexOf('('));
    functions.push({ name: node.name, result: result.trim(), params, callbackTypes });
  }
  return { functions, callbackTypes };
}

// The kind of a type, for comparing C with koffi: integers by width and sign, floating
// point, bool, void, a named callback type, or a pointer to a base type.
const scalars = new Map([
  ['void', 'void'],
  ['_Bool', 'bool'],
  ['bool', 'bool'],
  ['int', 'i32'],
  ['int32_t', 'i32'],
  ['long', 'i64'],
  ['int64_t', 'i64'],
  ['uint64_t', 'u64'],
  ['size_t', 'u64'],
  ['float', 'f32'],
  ['double', 'f64'],
]);
function kind(type, callbackNames) {
  let t = type.replace(/\b_(Out|Inout|In)_\b/g, '').replace(/\s+/g, ' ').trim();
  const isConst = /^const\b/.test(t);
  t = t.replace(/^const\s+/, '');
  const pointer = t.endsWith('*');
  const base = t.replace(/\s*\*$/, '').trim();
  if (pointer && callbackNames.has(base)) return { kind: 'callback', base };
  if (!pointer && callbackNames.has(base)) return { kind: 'callback', base };
  if (pointer) return { kind: 'pointer', base, isConst };
  return { kind: scalars.get(base) ?? `unknown(${base})` };
}
// koffi names the C callback types it declares; two of ours stand for one C type.
function cCallbackName(koffiName) {
  return koffiName.startsWith('brintel_') && koffiName.endsWith('_text_callback') ? 'brintel_text_callback' : koffiName;
}

function compare(library, c, declared) {
  const where = `${library.name}: ${c.name}`;
  if (c.params.length !== declared.params.length) {
    problem(`${where}: ${c.params.length} arguments in the header, ${declared.params.length} in lib/declarations.js`);
    return;
  }
  const koffiCallbacks = new Set(Object.keys(callbacks));
  const check = (what, cType, jsType) => {
    const a = kind(cType, c.callbackTypes);
    const b = kind(jsType, koffiCallbacks);
    if (a.kind === 'callback') {
      if (b.kind !== 'callback' || cCallbackName(b.base) !== a.base)
        problem(`${where}: ${what} is the callback type ${a.base} in the header, "${jsType}" in lib/declarations.js`);
      return;
    }
    if (a.kind === 'pointer') {
      // A string the library hands over is declared void* so that it can be freed.
      const handedOver = a.base === 'char' && !a.isConst && b.kind === 'pointer' && b.base === 'void';
      if (b.kind !== 'pointer' || (!handedOver && (a.base !== b.base || a.isConst !== b.isConst)))
        problem(`${where}: ${what} is "${cType}" in the header, "${jsType}" in lib/declarations.js`);
      else if (what !== 'the result' && !a.isConst && a.base !== 'char' && !/\b_(Out|Inout)_\b/.test(jsType))
        problem(`${where}: ${what} ("${cType}") is written by the library: declare it _Out_ or _Inout_`);
      return;
    }
    if (a.kind !== b.kind) problem(`${where}: ${what} is "${cType}" in the header, "${jsType}" in lib/declarations.js`);
  };
  check('the result', c.result, declared.result);
  c.params.forEach((type, i) => check(`argument ${i + 1}`, type, stripName(declared.params[i])));
}
// "const char* text" → "const char*"; "_Out_ double* x" → "_Out_ double*"; "int n" → "int".
function stripName(param) {
  return param.replace(/\s*\b\w+$/, '').trim() || param;
}

const exportsByName = new Map();
for (const library of Object.values(libraries)) {
  const declared = new Map(library.functions.map((p) => [parsePrototype(p).name, parsePrototype(p)]));
  const seen = new Set();
  for (const header of library.headers) {
    const { functions } = cFunctions(join(root, header));
    if (functions.length === 0) problem(`${header}: clang found no function in it`);
    for (const c of functions) {
      seen.add(c.name);
      exportsByName.set(`${library.name}:${c.name}`, c);
      const d = declared.get(c.name);
      if (!d) problem(`${library.name}: ${c.name} (${header}) is not declared in lib/declarations.js`);
      else compare(library, c, d);
    }
  }
  for (const name of declared.keys())
    if (!seen.has(name)) problem(`${library.name}: lib/declarations.js declares ${name}, which no header of the library declares`);
}

// ---- the TypeScript side ---------------------------------------------------------------------
const dtsPath = join(packageDir, 'index.d.ts');
const source = ts.createSourceFile(dtsPath, readFileSync(dtsPath, 'utf8'), ts.ScriptTarget.Latest, true);
function interfaceMethods(name) {
  const methods = new Map();
  ts.forEachChild(source, (node) => {
    if (ts.isInterfaceDeclaration(node) && node.name.text === name)
      for (const member of node.members)
        if (ts.isMethodSignature(member))
          methods.set(member.name.getText(source), {
            params: member.parameters.length,
            promise: member.type ? /^Promise\s*</.test(member.type.getText(source)) : false,
          });
  });
  return methods;
}
const binding = interfaceMethods('Binding');
const raw = interfaceMethods('RawResults');
if (binding.size === 0) problem('index.d.ts: no interface Binding');
let handledInside = new Set();
let dtsConstants = new Map();
ts.forEachChild(source, (node) => {
  if (ts.isTypeAliasDeclaration(node) && node.name.text === 'HandledInside' && ts.isUnionTypeNode(node.type))
    handledInside = new Set(node.type.types.map((t) => t.literal?.text));
  if (ts.isVariableStatement(node))
    for (const d of node.declarationList.declarations)
      if (d.name.getText(source) === 'constants' && d.type && ts.isTypeLiteralNode(d.type))
        for (const m of d.type.members) dtsConstants.set(m.name.getText(source), Number(m.type.getText(source)));
});

const cNames = new Set();
for (const [key, c] of exportsByName) {
  cNames.add(c.name);
  const where = `index.d.ts: ${c.name} (${key.split(':')[0]})`;
  if (handledInside.has(c.name)) {
    if (binding.has(c.name)) problem(`${where}: both a method of Binding and listed in HandledInside`);
    continue;
  }
  const m = binding.get(c.name);
  if (!m) {
    problem(`${where}: not a method of Binding (nor listed in HandledInside)`);
    continue;
  }
  const callbackParams = c.params.filter((t) => kind(t, c.callbackTypes).kind === 'callback').length;
  const outParams = c.params.filter((t) => {
    const k = kind(t, c.callbackTypes);
    return k.kind === 'pointer' && !k.isConst && k.base !== 'char';
  }).length;
  if (m.promise && callbackParams !== 1) problem(`${where}: answers a Promise, but the C export takes ${callbackParams} callbacks`);
  if (/Async$/.test(c.name) && !m.promise) problem(`${where}: an asynchronous export must answer a Promise`);
  const expected = c.params.length - (m.promise ? 1 : 0) - outParams;
  if (m.params !== expected)
    problem(`${where}: ${m.params} arguments, expected ${expected} (the C export takes ${c.params.length})`);
}
for (const name of binding.keys())
  if (/^[a-z]/.test(name) && !cNames.has(name) && !['close'].includes(name))
    problem(`index.d.ts: Binding.${name} is not an export of any header`);
for (const name of handledInside) if (!cNames.has(name)) problem(`index.d.ts: HandledInside names ${name}, which no header declares`);
for (const [name, m] of raw) {
  const b = binding.get(name);
  if (!b || b.params !== m.params || b.promise !== m.promise)
    problem(`index.d.ts: RawResults.${name} does not match Binding.${name}`);
}

// index.d.ts compiles with --strict, and types the host in test/typed-host.ts (including
// the calls it must refuse, marked @ts-expect-error).
{
  const program = ts.createProgram([dtsPath, join(packageDir, 'test/typed-host.ts')], {
    strict: true,
    noEmit: true,
    module: ts.ModuleKind.NodeNext,
    moduleResolution: ts.ModuleResolutionKind.NodeNext,
    target: ts.ScriptTarget.ES2022,
    types: [],
  });
  for (const d of ts.getPreEmitDiagnostics(program)) {
    const where = d.file ? `${d.file.fileName.slice(packageDir.length + 1)}:${d.file.getLineAndCharacterOfPosition(d.start).line + 1}` : 'tsc';
    problem(`${where}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`);
  }
}

// ---- constants --------------------------------------------------------------------------------
const defines = new Map();
for (const library of Object.values(libraries))
  for (const header of library.headers)
    for (const match of readFileSync(join(root, header), 'utf8').matchAll(/^#define\s+([A-Z][A-Z0-9_]*)\s+\(?(-?\d+)\)?(?:\s|$)/gm))
      if (!/_VERSION_/.test(match[1])) defines.set(match[1], Number(match[2]));
for (const [name, value] of defines) {
  if (constants[name] !== value) problem(`index.js: constants.${name} is ${constants[name]}, the header says ${value}`);
  if (dtsConstants.get(name) !== value) problem(`index.d.ts: constants.${name} is ${dtsConstants.get(name)}, the header says ${value}`);
}
for (const name of Object.keys(constants)) if (!defines.has(name)) problem(`index.js: constants.${name} is defined by no header`);
for (const name of dtsConstants.keys()) if (!defines.has(name)) problem(`index.d.ts: constants.${name} is defined by no header`);

if (problems.length) {
  for (const p of problems) console.error(`check-declarations: ${p}`);
  console.error(`check-declarations: ${problems.length} problems`);
  process.exit(1);
}
console.log(
  `check-declarations: ${exportsByName.size} exports of ${Object.keys(libraries).length} libraries, ` +
    `${defines.size} constants: lib/declarations.js and index.d.ts match the headers`,
);
