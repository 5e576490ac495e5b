// The library as a host opens it: dlopen, then dlsym for our functions and the codec's.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <tree_paths.h>

#include <string>

namespace {

// Each test opens the library anew and closes it afterwards, so no handle passes from one test to
// the next.
class ExportTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every function reference during dlopen, so a missing dependency fails here
    // and not at some later call. RTLD_LOCAL keeps the library's names out of the global scope,
    // which leaves the handle as the way to reach them.
    handle_ = dlopen(dn_test::besideExecutable(SONVALE_LIBRARY_PATH).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp has failed, so the handle may still be null
    // here.
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* symbol(const char* name) { return dlsym(handle_, name); }

  void* handle_ = nullptr;
};

TEST_F(ExportTableTest, OwnCodecAndContainerFunctionsAreFound) {
  for (const char* name :
       {"opus_parse_wav", "opus_encode_wav", "opus_convert_simple", "opus_convert_advanced",
        "opus_unified_version",
        // libopus, including what 1.5 added and the custom modes
        "opus_encoder_create", "opus_encode", "opus_decoder_create", "opus_decode",
        "opus_decode_float", "opus_multistream_encoder_create", "opus_projection_decoder_create",
        "opus_repacketizer_create", "opus_packet_get_nb_samples", "opus_packet_has_lbrr",
        "opus_dred_decoder_create", "opus_dred_parse", "opus_decoder_dred_decode",
        "opus_custom_encoder_create", "opus_strerror",
        // libopusenc
        "ope_encoder_create_file", "ope_encoder_write_float", "ope_encoder_drain",
        "ope_comments_add_picture", "ope_strerror", "ope_get_version_string"}) {
    // The names are only looked up, not called. A non-fatal check lets one run list all the
    // missing exports.
    EXPECT_NE(symbol(name), nullptr) << name;
  }
}

TEST_F(ExportTableTest, ReportsTheLinkedVersions) {
  using VersionFn = const char* (*)();
  auto opusVersion = reinterpret_cast<VersionFn>(symbol("opus_get_version_string"));
  auto opeVersion = reinterpret_cast<VersionFn>(symbol("ope_get_version_string"));
  auto ownVersion = reinterpret_cast<VersionFn>(symbol("opus_unified_version"));
  ASSERT_NE(opusVersion, nullptr);
  ASSERT_NE(opeVersion, nullptr);
  ASSERT_NE(ownVersion, nullptr);
  // Wrapping the results in std::string compares the text, not the pointers.
  EXPECT_EQ(std::string(opusVersion()), "libopus 1.5.2");
  EXPECT_EQ(std::string(opeVersion()), "libopusenc 0.2.1");
  EXPECT_EQ(std::string(ownVersion()), "sonvale 1.0.0");
}

}  // namespace
