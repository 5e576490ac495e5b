/* A host linked against the system's own libopus (Debian's, an older release) that then
 * loads libsonvale, which carries libopus 1.5.2 and libopusenc 0.2.1 inside. The two
 * copies must not mix in either direction:
 *   - libsonvale's encoder (its exports and the calls among its codec's functions) keeps
 *     using its own copy although the host's libopus was loaded first;
 *   - the host's own libopus calls keep reaching the host's libopus although libsonvale,
 *     loaded with RTLD_GLOBAL, defines the same names.
 * Usage: foreign_opus_host LIBSONVALE local|global SCRATCH_DIR
 * Prints one line per check; exits 1 when any check fails. */
#define _GNU_SOURCE /* RTLD_DEFAULT */
#include <dlfcn.h>
#include <opus.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int failures = 0;

static void expect(int ok, const char* what, const char* seen) {
  printf("  %s %s%s%s\n", ok ? "ok  " : "FAIL", what, seen ? ": " : "", seen ? seen : "");
  if (!ok) ++failures;
}

static int startsWith(const char* text, const char* prefix) {
  return text != NULL && strncmp(text, prefix, strlen(prefix)) == 0;
}

/* Half a second of a 440 Hz square wave, 48 kHz mono 16-bit PCM. */
static int writeWav(const char* path) {
  FILE* f = fopen(path, "wb");
  if (f == NULL) return 0;
  const uint32_t samples = 24000, rate = 48000, dataBytes = samples * 2;
  unsigned char h[44];
  memcpy(h, "RIFF", 4);
  const uint32_t riff = 36 + dataBytes, fmtSize = 16, byteRate = rate * 2;
  const uint16_t pcm = 1, channels = 1, align = 2, bits = 16;
  memcpy(h + 4, &riff, 4);
  memcpy(h + 8, "WAVEfmt ", 8);
  memcpy(h + 16, &fmtSize, 4);
  memcpy(h + 20, &pcm, 2);
  memcpy(h + 22, &channels, 2);
  memcpy(h + 24, &rate, 4);
  memcpy(h + 28, &byteRate, 4);
  memcpy(h + 32, &align, 2);
  memcpy(h + 34, &bits, 2);
  memcpy(h + 36, "data", 4);
  memcpy(h + 40, &dataBytes, 4);
  fwrite(h, 1, sizeof h, f);
  for (uint32_t i = 0; i < samples; ++i) {
    const int16_t s = ((i / 55) % 2) ? 8000 : -8000;
    fwrite(&s, 2, 1, f);
  }
  return fclose(f) == 0;
}

/* The vendor string of the Ogg Opus file's comment header (what opusinfo shows as
 * "Encoded with"), into out. */
static int vendorOf(const char* path, char* out, size_t outSize) {
  FILE* f = fopen(path, "rb");
  if (f == NULL) return 0;
  static unsigned char data[1 << 16];
  const size_t n = fread(data, 1, sizeof data, f);
  fclose(f);
  for (size_t i = 0; i + 12 <= n; ++i) {
    if (memcmp(data + i, "OpusTags", 8) != 0) continue;
    const uint32_t len = data[i + 8] | data[i + 9] << 8 | data[i + 10] << 16 | (uint32_t)data[i + 11] << 24;
    if (i + 12 + len > n || len >= outSize) return 0;
    memcpy(out, data + i + 12, len);
    out[len] = '\0';
    return 1;
  }
  return 0;
}

/* One 20 ms frame encoded by an encoder that create/encode/destroy make; > 0 on success. */
static int encodeOneFrame(OpusEncoder* (*create)(opus_int32, int, int, int*),
                          opus_int32 (*encode)(OpusEncoder*, const opus_int16*, int, unsigned char*, opus_int32),
                          void (*destroy)(OpusEncoder*)) {
  int error = 0;
  OpusEncoder* encoder = create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (encoder == NULL || error != OPUS_OK) return -1000 + error;
  opus_int16 pcm[960];
  for (int i = 0; i < 960; ++i) pcm[i] = (opus_int16)(((i / 55) % 2) ? 8000 : -8000);
  unsigned char packet[1500];
  const opus_int32 bytes = encode(encoder, pcm, 960, packet, sizeof packet);
  destroy(encoder);
  return bytes;
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[2], "local") != 0 && strcmp(argv[2], "global") != 0)) {
    fprintf(stderr, "usage: foreign_opus_host LIBSONVALE local|global SCRATCH_DIR\n");
    return 2;
  }
  const int global = strcmp(argv[2], "global") == 0;
  printf("foreign_opus_host: the host's libopus is %s; libsonvale loaded with %s\n",
         opus_get_version_string(), global ? "RTLD_GLOBAL" : "RTLD_LOCAL");
  if (startsWith(opus_get_version_string(), "libopus 1.5.2")) {
    fprintf(stderr, "foreign_opus_host: the host's libopus is the same release as libsonvale's; nothing to tell apart\n");
    return 2;
  }
  char hostVersion[64];
  snprintf(hostVersion, sizeof hostVersion, "%s", opus_get_version_string());

  void* sonvale = dlopen(argv[1], RTLD_NOW | (global ? RTLD_GLOBAL : RTLD_LOCAL));
  if (sonvale == NULL) {
    fprintf(stderr, "foreign_opus_host: %s\n", dlerror());
    return 1;
  }
  typedef const char* (*VersionFn)(void);
  VersionFn opusVersion = (VersionFn)dlsym(sonvale, "opus_get_version_string");
  VersionFn opeVersion = (VersionFn)dlsym(sonvale, "ope_get_version_string");
  int32_t (*convert)(const char*, const char*, int32_t) =
      (int32_t (*)(const char*, const char*, int32_t))dlsym(sonvale, "opus_convert_simple");
  void* create = dlsym(sonvale, "opus_encoder_create");
  void* encode = dlsym(sonvale, "opus_encode");
  void* destroy = dlsym(sonvale, "opus_encoder_destroy");
  if (!opusVersion || !opeVersion || !convert || !create || !encode || !destroy) {
    fprintf(stderr, "foreign_opus_host: libsonvale lacks an export\n");
    return 1;
  }

  /* libsonvale keeps its own codec. */
  expect(strcmp(opusVersion(), "libopus 1.5.2") == 0, "libsonvale's opus_get_version_string", opusVersion());
  expect(strcmp(opeVersion(), "libopusenc 0.2.1") == 0, "libsonvale's ope_get_version_string", opeVersion());
  int bytes = encodeOneFrame((OpusEncoder * (*)(opus_int32, int, int, int*)) create,
                             (opus_int32(*)(OpusEncoder*, const opus_int16*, int, unsigned char*, opus_int32))encode,
                             (void (*)(OpusEncoder*))destroy);
  char seen[320];
  snprintf(seen, sizeof seen, "%d bytes", bytes);
  expect(bytes > 0, "libsonvale's opus_encoder_create + opus_encode", seen);

  /* A folder of this run's own: two runs of one build at once must not share the files. */
  char dir[1024], wav[1100], ogg[1100];
  snprintf(dir, sizeof dir, "%s/foreign_opus_%s.XXXXXX", argv[3], argv[2]);
  if (mkdtemp(dir) == NULL) {
    fprintf(stderr, "foreign_opus_host: cannot make a folder in %s\n", argv[3]);
    return 1;
  }
  snprintf(wav, sizeof wav, "%s/in.wav", dir);
  snprintf(ogg, sizeof ogg, "%s/out.opus", dir);
  if (!writeWav(wav)) {
    fprintf(stderr, "foreign_opus_host: cannot write %s\n", wav);
    return 1;
  }
  const int32_t code = convert(wav, ogg, 0);
  snprintf(seen, sizeof seen, "%d", code);
  expect(code == 0, "opus_convert_simple", seen);
  char vendor[256] = "";
  const int found = vendorOf(ogg, vendor, sizeof vendor);
  expect(found && strcmp(vendor, "libopus 1.5.2, libopusenc 0.2.1") == 0, "Ogg comment header's vendor",
         found ? vendor : "(none)");

  /* The host keeps its own libopus. */
  expect(strcmp(opus_get_version_string(), hostVersion) == 0, "the host's opus_get_version_string",
         opus_get_version_string());
  bytes = encodeOneFrame(opus_encoder_create, opus_encode, opus_encoder_destroy);
  snprintf(seen, sizeof seen, "%d bytes", bytes);
  expect(bytes > 0, "the host's opus_encoder_create + opus_encode", seen);
  /* The host's size of an encoder, from its own release, still names its own function. */
  expect(dlsym(RTLD_DEFAULT, "opus_encoder_get_size") == (void*)opus_encoder_get_size,
         "the host's opus_encoder_get_size is its own libopus's", NULL);

  remove(wav);
  remove(ogg);
  rmdir(dir);
  /* libsonvale stays loaded, as in a host: unloaded, the C++ runtime inside it would leave
   * its exception pool behind in an unmapped module (LeakSanitizer reports it). */
  printf("foreign_opus_host: %s\n", failures ? "FAILED" : "the two libopus copies stay apart");
  return failures ? 1 : 0;
}
