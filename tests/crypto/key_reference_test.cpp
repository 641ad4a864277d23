#include "crypto/key_reference.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace zezi {
namespace {

struct NameCase {
  std::string_view text;
  bool isHandle;
};

// What the tool sends to the provider as a handle, and what it refuses before asking.
constexpr NameCase kHandleCases[] = {
    {"handle:0x81000001", true},   {"handle:0x1", true},         {"handle:0xABCDEF12", true},
    {"handle:0x810000011", false}, {"handle:81000001", false},   {"handle:0x", false},
    {"handle:0x8100000g", false},  {"Handle:0x81000001", false}, {"handle:0x81000001 ", false},
    {"object:key.obj", false},     {"fleet.tss", false},         {"", false},
};

TEST(KeyReference, HandleNames) {
  for (const NameCase& c : kHandleCases) {
    EXPECT_EQ(isKeyHandle(c.text), c.isHandle) << c.text;
  }
}

struct PemCase {
  std::string_view text;
  bool isWrapped;
};

constexpr PemCase kPemCases[] = {
    {"-----BEGIN TSS2 PRIVATE KEY-----\nMIHw\n-----END TSS2 PRIVATE KEY-----\n", true},
    {"comment line\n-----BEGIN TSS2 PRIVATE KEY-----\nMIHw\n", true},
    {"-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n", false},
    {"-----BEGIN EC PRIVATE KEY-----\n-----BEGIN TSS2 PRIVATE KEY-----\n", false},
    {"-----BEGIN TSS2 PUBLIC KEY-----\n", false},
    {"", false},
};

TEST(KeyReference, WrappedKeysAreToldByTheirFirstLabel) {
  for (const PemCase& c : kPemCases) {
    EXPECT_EQ(isWrappedKey(c.text), c.isWrapped) << c.text;
  }
}

// Loading never falls back to another provider: one that is not installed is said so.
TEST(KeyReference, AMissingProviderIsNamedAsSuch) {
  std::unique_ptr<KeyReference> reference;
  EXPECT_EQ(KeyReference::loadHandle("handle:0x81000001", "zezi-no-such-provider", &reference),
            KeyReferenceFailure::kNoProvider);
  EXPECT_EQ(KeyReference::loadWrapped(kPemCases[0].text, "zezi-no-such-provider", &reference),
            KeyReferenceFailure::kNoProvider);
  EXPECT_EQ(KeyReference::generate("zezi-no-such-provider", &reference),
            KeyReferenceFailure::kNoProvider);
  EXPECT_EQ(KeyReference::loadHandle("handle:81000001", "tpm2", &reference),
            KeyReferenceFailure::kNoSuchHandle);
  EXPECT_EQ(reference, nullptr);
}

TEST(KeyReference, EveryFailureHasItsOwnMessage) {
  std::set<std::string_view> texts;
  for (auto f = static_cast<int>(KeyReferenceFailure::kNoProvider);
       f <= static_cast<int>(kLastKeyReferenceFailure); ++f) {
    const std::string_view text = keyReferenceFailureText(static_cast<KeyReferenceFailure>(f));
    EXPECT_FALSE(text.empty()) << f;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
  EXPECT_TRUE(keyReferenceFailureText(KeyReferenceFailure::kNone).empty());
}

}  // namespace
}  // namespace zezi
