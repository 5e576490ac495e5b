// JSON reading (top level, nesting) and the three writers' exact output.
#include <common/json.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace json = common::json;

namespace {

// ---- Reading ----

struct Rejected {
  const char* name;
  // Holds bytes rather than a C string, because one row contains a NUL.
  std::string text;
};

// A scalar is refused at the top level although it is well-formed JSON: the document must be an
// array or an object. The last row passes its length, 4, because a std::string built from the bare
// literal would stop at the NUL and test "[1" instead.
const Rejected kRejected[] = {
    {"empty", ""},
    {"only_whitespace", " \n "},
    {"number", "1"},
    {"string", "\"[1]\""},
    {"null", "null"},
    {"boolean", "true"},
    {"trailing_garbage", "[1] x"},
    {"two_values", "[1] [2]"},
    {"trailing_comma", "[1,]"},
    {"single_quotes", "{'a':1}"},
    {"comment", "[1] // one"},
    {"unclosed", "{\"a\":[1,2}"},
    {"ill_formed_utf8_in_string", "[\"\xFF\"]"},
    {"number_overflow", "[1e400]"},
    {"nul_inside", std::string("[1\0]", 4)},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Rejected. It makes a failing row print its name rather than raw, possibly ill-formed bytes.
void PrintTo(const Rejected& c, std::ostream* os) { *os << c.name; }

class JsonRejects : public testing::TestWithParam<Rejected> {};

TEST_P(JsonRejects, WithADescription) {
  std::string error;
  // Each row must also fill in the error text, and that text must fit on one line.
  EXPECT_FALSE(json::parse(GetParam().text, &error).has_value());
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
}

// The row name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, JsonRejects, testing::ValuesIn(kRejected),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonParse, AcceptsArraysAndObjectsWithSurroundingWhitespace) {
  auto array = json::parse(" \n[[\"Shift\",\"A\"],[\"\xC3\xA9\"]]\t");
  // Stops the test here on failure, since the next lines dereference the optional.
  ASSERT_TRUE(array);
  EXPECT_EQ((*array)[0][1], "A");
  EXPECT_EQ((*array)[1][0], "\xC3\xA9");
  auto object = json::parse("{\"b\":1,\"a\":{\"x\":null},\"c\":[]}");
  ASSERT_TRUE(object);
  EXPECT_TRUE((*object)["a"]["x"].is_null());
  EXPECT_TRUE(json::parse("[]") && json::parse("{}"));
}

TEST(JsonParse, RefusesDeepNestingWithoutExhaustingTheStack) {
  std::string error;
  // This text is both too deep and unclosed. The message must mention nesting, so the depth has to
  // be noticed before the missing brackets are.
  EXPECT_FALSE(json::parse(std::string(100000, '['), &error));
  EXPECT_NE(error.find("nesting"), std::string::npos) << error;
  EXPECT_FALSE(json::parse(std::string(100000, '[') + std::string(100000, ']')));
  std::string objects;
  // Objects nest through their values, so the limit has to count braces as well as square
  // brackets.
  for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
  EXPECT_FALSE(json::parse(objects + "1" + std::string(100000, '}')));
}

// Pins both sides of the limit: kMaxDepth levels are read and can be written again, one more level
// is refused. Reader and writer must therefore change together if the way of counting depth
// changes.
TEST(JsonParse, NestingLimitIsExact) {
  const std::size_t limit = json::kMaxDepth;
  auto deepest = json::parse(std::string(limit, '[') + std::string(limit, ']'));
  ASSERT_TRUE(deepest);
  EXPECT_EQ(json::writeCompact(*deepest), std::string(limit, '[') + std::string(limit, ']'));
  EXPECT_FALSE(json::parse(std::string(limit + 1, '[') + std::string(limit + 1, ']')));
}

TEST(JsonParse, BracketsInsideStringsDoNotCountAsNesting) {
  // The escaped quote in the middle must not end the string for whatever counts the depth, or the
  // braces after it would count as nesting. Decoded, the string has 5000 + 1 + 5000 = 10001
  // characters, the backslash being gone.
  std::string deepText = "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]";
  auto value = json::parse(deepText);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)[0].get<std::string>().size(), 10001u);
}

// ---- Writing ----

json::OrderedValue sample() {
  // The keys are added out of alphabetical order (b before a, z before y), so a writer that sorted
  // them would fail the layout tests.
  json::OrderedValue v;
  v["name"] = "Mic";
  v["b"] = json::OrderedValue::array({true, nullptr, 1.5});
  v["a"] = json::OrderedValue::object();
  v["nested"] = {{"z", 1}, {"y", json::OrderedValue::array()}};
  return v;
}

TEST(JsonWrite, CompactKeepsInsertionOrderAndNoWhitespace) {
  EXPECT_EQ(json::writeCompact(sample()), R"({"name":"Mic","b":[true,null,1.5],"a":{},"nested":{"z":1,"y":[]}})");
}

TEST(JsonWrite, PrettyUsesTheTwoSpaceLayout) {
  // Unlike the compact form there is a space on both sides of the colon, and empty arrays and
  // objects stay on one line.
  EXPECT_EQ(json::writePretty(sample()),
            "{\n"
            "  \"name\" : \"Mic\",\n"
            "  \"b\" : [\n"
            "    true,\n"
            "    null,\n"
            "    1.5\n"
            "  ],\n"
            "  \"a\" : {},\n"
            "  \"nested\" : {\n"
            "    \"z\" : 1,\n"
            "    \"y\" : []\n"
            "  }\n"
            "}");
}

TEST(JsonWrite, PrettySortedSortsEveryObjectByCodePoint) {
  json::OrderedValue v;
  // Shares the prefix "device" with the next key and is decided by the following letter: 'S'
  // (0x53) sorts before 's' (0x73), so deviceStartupTime precedes devices. A case-insensitive sort
  // would also have to look further.
  v["deviceStartupTime"] = 1;
  // The object sits inside an array, which shows that sorting reaches through arrays and is not
  // limited to the outermost keys.
  v["devices"] = json::OrderedValue::array({{{"uniqueID", "u"}, {"name", "n"}, {"modelID", "m"}}});
  v["\xC3\xA9"] = 2;  // sorts after every ASCII key
  v["Z"] = 3;         // upper case before lower case
  EXPECT_EQ(json::writePrettySorted(v),
            "{\n"
            "  \"Z\" : 3,\n"
            "  \"deviceStartupTime\" : 1,\n"
            "  \"devices\" : [\n"
            "    {\n"
            "      \"modelID\" : \"m\",\n"
            "      \"name\" : \"n\",\n"
            "      \"uniqueID\" : \"u\"\n"
            "    }\n"
            "  ],\n"
            "  \"\xC3\xA9\" : 2\n"
            "}");
  EXPECT_EQ(json::writePrettySorted(json::OrderedValue::array()), "[]");
}

TEST(JsonWrite, NumbersAsThePlatformWriterShowsThem) {
  // A whole double loses its fraction (48000.0 gives 48000) and negative zero keeps its sign. The
  // largest 64-bit integer must keep all its digits, which a detour through double would lose.
  // Plain widening of 0.3f would print as 0.30000001192092896, so doubleFromFloat has to yield the
  // double that prints as 0.3.
  json::OrderedValue v = json::OrderedValue::array(
      {48000.0, 0.1, -5, std::numeric_limits<std::uint64_t>::max(), 12.25, 1e21, -0.0,
       json::doubleFromFloat(0.3f), json::doubleFromFloat(0.75f)});
  EXPECT_EQ(json::writeCompact(v), "[48000,0.1,-5,18446744073709551615,12.25,1e+21,-0,0.3,0.75]");
}

TEST(JsonWrite, RefusesValuesThatHaveNoJsonForm) {
  // NaN and infinity have no JSON number, and the writers report that with an empty optional
  // instead of writing null.
  EXPECT_FALSE(json::writeCompact(json::OrderedValue::array({std::nan("")})));
  EXPECT_FALSE(json::writePretty(json::Value{{"t", std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(json::writeCompact(json::Value::binary({1, 2})));
  json::Value deep = json::Value::array();
  // Each pass wraps the value in one more array, ending well past the limit, so the writer has to
  // refuse depth by itself: this value never went through the parser.
  for (std::size_t i = 0; i < json::kMaxDepth + 10; ++i) deep = json::Value::array({std::move(deep)});
  EXPECT_FALSE(json::writeCompact(deep));
}

TEST(JsonWrite, EscapesStringsAndKeepsOutputUtf8) {
  const std::string s = std::string("q\"b\\s/n\nt\tc\x01\x1F") + "\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(json::quoted(s), "\"q\\\"b\\\\s/n\\nt\\tc\\u0001\\u001f\xC3\xA9\xF0\x9F\x98\x80\"");
  json::OrderedValue v;
  // Bad bytes are repaired in keys as well as in values. The cut-off pair E2 82 becomes a single
  // U+FFFD, not one for each byte.
  v["k\xFF"] = "bad\xE2\x82";
  EXPECT_EQ(json::writeCompact(v), "{\"k\xEF\xBF\xBD\":\"bad\xEF\xBF\xBD\"}");
}

TEST(JsonWrite, ErrorObjectLayout) {
  // This layout has one space after the colon, so it matches neither the compact nor the pretty
  // writer.
  EXPECT_EQ(json::errorObject("Failed to serialize result"), R"({"error": "Failed to serialize result"})");
  EXPECT_EQ(json::errorObject("bad \"name\""), R"({"error": "bad \"name\""})");
}

TEST(JsonWrite, ReadersGetBackWhatWasWritten) {
  json::Value v = json::parse(R"({"a":[1,2.5,"x",{"b":null}],"c":true})").value();
  using Writer = std::optional<std::string> (*)(const json::Value&);
  // The writers are overloaded for ordered and plain values; the cast picks the overload that
  // takes a plain Value.
  for (Writer writer : {static_cast<Writer>(json::writeCompact), static_cast<Writer>(json::writePretty),
                        static_cast<Writer>(json::writePrettySorted)}) {
    auto written = writer(v);
    ASSERT_TRUE(written);
    // Compares parsed values, not text, so differences in whitespace and key order between the
    // writers do not matter.
    EXPECT_EQ(json::parse(*written), v) << *written;
  }
}

}  // namespace
