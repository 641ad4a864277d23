#include "sealer/key_files.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/p256_keys.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "support/case_names.h"

namespace zezi {
namespace {

using testing::PrintTo;

// One P-256 key in the forms the openssl tool writes, with its scalar and public point as
// `openssl ec -text` printed them.
constexpr const char* kScalarHex =
    "6db93d7e55bd407404cb9b24935f2a51d99663414325c0dec012591eabbcb5ac";
constexpr const char* kRawPublicHex =
    "8d2861fc0c7cfc631ff361371f1e4df917fdf6f52d8e2a1643d701112c5c9a30"
    "d6166eeb6988cce383cc3b8f1e1cc8d45301223f993f06f7fbc1aae8c080abe6";
constexpr const char* kSec1Pem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIG25PX5VvUB0BMubJJNfKlHZlmNBQyXA3sASWR6rvLWsoAoGCCqGSM49\n"
    "AwEHoUQDQgAEjShh/Ax8/GMf82E3Hx5N+Rf99vUtjioWQ9cBESxcmjDWFm7raYjM\n"
    "44PMO48eHMjUUwEiP5k/Bvf7warowICr5g==\n"
    "-----END EC PRIVATE KEY-----\n";
constexpr const char* kPkcs8Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgbbk9flW9QHQEy5sk\n"
    "k18qUdmWY0FDJcDewBJZHqu8tayhRANCAASNKGH8DHz8Yx/zYTcfHk35F/329S2O\n"
    "KhZD1wERLFyaMNYWbutpiMzjg8w7jx4cyNRTASI/mT8G9/vBqujAgKvm\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kSpkiPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEjShh/Ax8/GMf82E3Hx5N+Rf99vUt\n"
    "jioWQ9cBESxcmjDWFm7raYjM44PMO48eHMjUUwEiP5k/Bvf7warowICr5g==\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kCompressedSpkiPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACjShh/Ax8/GMf82E3Hx5N+Rf99vUt\n"
    "jioWQ9cBESxcmjA=\n"
    "-----END PUBLIC KEY-----\n";
constexpr const char* kP384Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDAFecpU76h0khwpUW17\n"
    "+oq4nPUmWanHa6vJRV9Hhm8TXUmCuu4Un0G3JS0C4CTghKyhZANiAATqiYZkAPFR\n"
    "Fus6bhs3Tegma1EQYXAOHpSHlqaWL8Z4xT0qK1WbKCi7OgH7MFZo0Wb6dJ1atuQR\n"
    "drXU0c+D5pLmTIlQWJcK6+yoJhHuTIjahJOHZ+gbSEYsdXvPNDhY/Lk=\n"
    "-----END PRIVATE KEY-----\n";
constexpr const char* kEd25519Pem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEIIPOmEX9mTcnxpug0tEaU5fjHKDK/aGFWx4Vbu6PpJ1u\n"
    "-----END PRIVATE KEY-----\n";
// kPkcs8Pem encrypted under a password.
constexpr const char* kEncryptedPem =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAgkH6Erk/EAVQICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEEM97vkdFPQm8NX0nNvkEsc4EgZAS\n"
    "C29yK+eu0H0lZOIJBIHKalCaLGEESPVw+1pvxJxjJPdBWdp9tMJMD0RU/7MWjkcr\n"
    "0+i0CQUFq3FPftUPXv3CxoGhhRUIslE1dgHkjq0d3g62+L0uCx4/mgY4D549GQip\n"
    "gun6xMTJke9l8ZSWhcIRRNTbBEr0BQDnR24nqSMBzr+dcSurTJwT6Wi6g8tBoDY=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

// Order n of the P-256 group and its neighbours, as scalars a key file may hold.
constexpr const char* kOrderHex =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
constexpr const char* kOrderPlusOneHex =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632552";
constexpr const char* kOrderMinusOneHex =
    "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550";
// -G = (n - 1) * G.
constexpr const char* kNegatedGeneratorHex =
    "6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
    "b01cbd1c01e58065711814b583f061e9d431cca994cea1313449bf97c840ae0a";
constexpr std::size_t kPemLineLength = 64;

// A SEC1 PEM holding only `scalarHex` and the curve, as tools/known_answers.sh writes one;
// whoever reads it computes the public point itself.
std::string sec1PemOfScalar(std::string_view scalarHex) {
  const std::string base64 = base64Encode(
      hexDecode("30310201010420" + std::string(scalarHex) + "a00a06082a8648ce3d030107"));
  std::string pem = "-----BEGIN EC PRIVATE KEY-----\n";
  for (std::size_t at = 0; at < base64.size(); at += kPemLineLength) {
    pem += base64.substr(at, kPemLineLength) + "\n";
  }
  return pem + "-----END EC PRIVATE KEY-----\n";
}

TEST(KeyFilesPrivate, Pkcs8AndSec1FormsGiveTheSameScalar) {
  for (const char* pem : {kPkcs8Pem, kSec1Pem}) {
    Bytes scalar;
    std::string error;
    ASSERT_TRUE(privateScalarFromPem(pem, &scalar, &error)) << error;
    EXPECT_EQ(hexEncode(scalar), kScalarHex);
  }
}

TEST(KeyFilesPrivate, WrittenPemIsPkcs8AndReadsBack) {
  SecretText pem;
  ASSERT_TRUE(privateKeyPem(hexDecode(kScalarHex), &pem));
  EXPECT_EQ(pem, kPkcs8Pem);
  Bytes scalar;
  ASSERT_TRUE(privateScalarFromPem(pem, &scalar, nullptr));
  EXPECT_EQ(hexEncode(scalar), kScalarHex);
}

struct RefusedKey {
  const char* name;
  std::string pem;
  const char* error;
  const char* publicError;  // of rawPublicKeyFromPem, which takes private keys too
};

class KeyFilesRefusedPrivate : public ::testing::TestWithParam<RefusedKey> {};

TEST_P(KeyFilesRefusedPrivate, IsRefusedWithItsReason) {
  Bytes scalar{1, 2, 3};
  std::string error;
  EXPECT_FALSE(privateScalarFromPem(GetParam().pem, &scalar, &error));
  EXPECT_EQ(error, GetParam().error);
  EXPECT_EQ(scalar, (Bytes{1, 2, 3}));
  Bytes raw{4, 5, 6};
  EXPECT_FALSE(rawPublicKeyFromPem(GetParam().pem, &raw, &error));
  EXPECT_EQ(error, GetParam().publicError);
  EXPECT_EQ(raw, (Bytes{4, 5, 6}));
}

const char* const kNotPem = "not an unencrypted PEM private key";
const char* const kNotPemEither = "not a PEM public or private key";
const char* const kBadScalar = "not a usable P-256 private scalar";

INSTANTIATE_TEST_SUITE_P(
    Forms, KeyFilesRefusedPrivate,
    ::testing::Values(
        RefusedKey{"P384", kP384Pem, "not a P-256 key", "not a P-256 key"},
        RefusedKey{"Ed25519", kEd25519Pem, "not a P-256 key", "not a P-256 key"},
        RefusedKey{"Encrypted", kEncryptedPem, kNotPem, kNotPemEither},
        RefusedKey{"Garbage", "hello\n", kNotPem, kNotPemEither},
        RefusedKey{"Empty", "", kNotPem, kNotPemEither},
        // OpenSSL reads these and would reduce the scalar mod n.
        RefusedKey{"ScalarZero", sec1PemOfScalar(std::string(64, '0')), kBadScalar, kBadScalar},
        RefusedKey{"ScalarOrder", sec1PemOfScalar(kOrderHex), kBadScalar, kBadScalar},
        RefusedKey{"ScalarOrderPlusOne", sec1PemOfScalar(kOrderPlusOneHex), kBadScalar, kBadScalar},
        RefusedKey{"ScalarAllOnes", sec1PemOfScalar(std::string(64, 'f')), kBadScalar, kBadScalar}),
    testing::caseName);

TEST(KeyFilesPrivate, PublicKeyPemIsNotAPrivateKey) {
  Bytes scalar;
  std::string error;
  EXPECT_FALSE(privateScalarFromPem(kSpkiPem, &scalar, &error));
  EXPECT_EQ(error, kNotPem);
}

TEST(KeyFilesPrivate, LargestScalarIsReadWithItsPoint) {
  const std::string pem = sec1PemOfScalar(kOrderMinusOneHex);
  Bytes scalar;
  Bytes raw;
  std::string error;
  ASSERT_TRUE(privateScalarFromPem(pem, &scalar, &error)) << error;
  EXPECT_EQ(hexEncode(scalar), kOrderMinusOneHex);
  ASSERT_TRUE(rawPublicKeyFromPem(pem, &raw, &error)) << error;
  EXPECT_EQ(hexEncode(raw), kNegatedGeneratorHex);
}

TEST(KeyFilesPublic, EveryPemFormGivesTheRawKey) {
  for (const char* pem : {kSpkiPem, kCompressedSpkiPem, kPkcs8Pem, kSec1Pem}) {
    Bytes raw;
    std::string error;
    ASSERT_TRUE(rawPublicKeyFromPem(pem, &raw, &error)) << pem << error;
    EXPECT_EQ(hexEncode(raw), kRawPublicHex);
  }
}

TEST(KeyFilesPublic, WrittenPemIsUncompressedSpkiAndReadsBack) {
  const std::string pem = publicKeyPem(hexDecode(kRawPublicHex));
  EXPECT_EQ(pem, kSpkiPem);
  EXPECT_TRUE(publicKeyPem(Bytes(64, 0xff)).empty());
}

TEST(KeyFilesPublic, OtherKeysAndGarbageAreRefused) {
  const std::pair<const char*, const char*> cases[] = {
      {kP384Pem, "not a P-256 key"},
      {kEd25519Pem, "not a P-256 key"},
      {kEncryptedPem, "not a PEM public or private key"},
      {"-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n",
       "not a PEM public or private key"},
  };
  for (const auto& [pem, expected] : cases) {
    Bytes raw;
    std::string error;
    EXPECT_FALSE(rawPublicKeyFromPem(pem, &raw, &error));
    EXPECT_EQ(error, expected);
    EXPECT_TRUE(raw.empty());
  }
}

TEST(KeyFilesHex, RawKeyOfEitherCaseIsRead) {
  std::string upper = kRawPublicHex;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  for (const std::string& text : {std::string(kRawPublicHex), upper}) {
    Bytes raw;
    ASSERT_TRUE(rawPublicKeyFromHex(text, &raw, nullptr));
    EXPECT_EQ(hexEncode(raw), kRawPublicHex);
  }
}

TEST(KeyFilesHex, MalformedOrOffCurveKeysAreRefused) {
  const std::string good = kRawPublicHex;
  const std::pair<std::string, const char*> cases[] = {
      {good.substr(1), "raw key must be 128 hex characters"},
      {"04" + good, "raw key must be 128 hex characters"},
      {good.substr(0, 127) + "g", "raw key must be 128 hex characters"},
      {std::string(128, 'f'), "not a point of P-256"},
      // Y changed in its last bit: still hex, no longer on the curve.
      {good.substr(0, 127) + "7", "not a point of P-256"},
  };
  for (const auto& [text, expected] : cases) {
    Bytes raw;
    std::string error;
    EXPECT_FALSE(rawPublicKeyFromHex(text, &raw, &error)) << text;
    EXPECT_EQ(error, expected) << text;
  }
}

}  // namespace
}  // namespace zezi
