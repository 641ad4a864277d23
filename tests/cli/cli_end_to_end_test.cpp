// The tool as an operator runs it, each case in a fresh folder and without a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "cli/key_loading.h"
#include "encoding/hex.h"
#include "encoding/json_escape.h"
#include "envelope/builder.h"
#include "opener/open_envelope.h"
#include "support/envelope_fields.h"
#include "support/run_command.h"

namespace zezi {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::shellQuote;

using Files = std::map<std::string, std::string>;

const std::string kPsk = "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e";

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zezi_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the folder with `args` (shell words) and `input` on standard input;
  // setsid leaves it without a controlling terminal.
  [[nodiscard]] CommandResult tool(const std::string& args, const std::string& input = "",
                                   const std::string& umask = "022") const {
    return testing::runCommand("cd " + shellQuote(dir_.string()) + " && umask " + umask +
                               " && printf '%s' " + shellQuote(input) + " | setsid -w " +
                               shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + args);
  }
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const Files& files) const {
    for (const auto& [name, text] : files) {
      std::ofstream(path(name), std::ios::binary) << text;
    }
  }
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every file, in folders too, by its path from the case's folder; a folder as "/".
  [[nodiscard]] Files snapshot() const {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(entry.path(), dir_).string();
      files[name] = entry.is_directory() ? "/" : read(name);
    }
    return files;
  }
  [[nodiscard]] mode_t modeOf(const std::string& name) const {
    struct stat info {};
    return stat(path(name).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  // A fleet key pair, by default in fleet.key and fleet.pub; keeps the printed raw key.
  void makeKeys(const std::string& privateName = "fleet.key",
                const std::string& publicName = "fleet.pub") {
    const CommandResult made = tool("keygen --private " + privateName + " --public " + publicName);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    rawKey_ = made.out.substr(0, made.out.find('\n'));
  }
  // The failure is one line of the expected text, the folder exactly as before.
  void expectRefused(const std::string& args, const std::string& input, int status,
                     const std::string& message) const {
    const Files before = snapshot();
    const CommandResult result = tool(args, input);
    EXPECT_EQ(result.exitStatus, status) << args;
    EXPECT_EQ(result.err, "zezi-vidad: " + message + "\n") << args;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(), before) << args;
  }

  fs::path dir_;
  std::string rawKey_;
};

TEST_F(Cli, KeygenWritesPrivate0600AndPublic0644WhateverTheUmask) {
  const CommandResult made = tool("keygen --private fleet.key --public fleet.pub", "", "077");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  ASSERT_EQ(made.out.size(), 129U);
  EXPECT_TRUE(isLowercaseHex(made.out.substr(0, 128), 64));
  EXPECT_EQ(modeOf("fleet.key"), 0600U);
  EXPECT_EQ(modeOf("fleet.pub"), 0644U);
  EXPECT_EQ(read("fleet.key").rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0U);
  EXPECT_EQ(tool("pubkey --private fleet.key").out, made.out + read("fleet.pub"));
  // The openssl tool derives the same SubjectPublicKeyInfo from the private key.
  const CommandResult openssl =
      testing::runCommand("openssl pkey -pubout -in " + path("fleet.key"));
  ASSERT_EQ(openssl.exitStatus, 0) << openssl.err;
  EXPECT_EQ(openssl.out, read("fleet.pub"));
}

TEST_F(Cli, KeygenRefusesExistingFilesUnlessForced) {
  makeKeys();
  const Files first = snapshot();
  expectRefused("keygen --private fleet.key --public fleet.pub", "", 1,
                "fleet.key exists (use --force to replace it)");
  expectRefused("keygen --private new.key --public fleet.pub", "", 1,
                "fleet.pub exists (use --force to replace it)");
  expectRefused("keygen --private same --public ./same", "", 2,
                "--private and --public name the same file");
  ASSERT_EQ(tool("keygen --private fleet.key --public fleet.pub --force").exitStatus, 0);
  EXPECT_NE(read("fleet.key"), first.at("fleet.key"));
  EXPECT_EQ(modeOf("fleet.key"), 0600U);
}

struct SealCase {
  friend void PrintTo(const SealCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  Files files;
  std::string args;  // after "seal"; {raw} stands for the raw fleet key
  std::string input;
  std::string ssid;
  std::string psk;
};

class CliSeal : public Cli, public ::testing::WithParamInterface<SealCase> {};

TEST_P(CliSeal, OpenGivesBackTheNetwork) {
  const SealCase& c = GetParam();
  std::string args = "seal --ssid " + shellQuote(c.ssid) + " " + c.args;
  makeKeys();
  if (const auto at = args.find("{raw}"); at != std::string::npos) {
    args.replace(at, 5, rawKey_);
  }
  write(c.files);
  const CommandResult sealed = tool(args, c.input);
  ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  EXPECT_TRUE(testing::parseEnvelope(sealed.out).has_value()) << sealed.out;
  const std::string network = R"({"ssid": ")" + jsonEscape(c.ssid) + R"(", "ssid_hex": ")" +
                              hexEncode(textToBytes(c.ssid)) + "\"";
  const CommandResult opened = tool("open --private fleet.key --envelope -", sealed.out);
  EXPECT_EQ(opened.out, network + "}\n") << opened.err;
  const CommandResult shown = tool("open --private fleet.key --envelope - --show-psk", sealed.out);
  EXPECT_EQ(shown.out, network + R"(, "psk": ")" + c.psk + "\"}\n") << shown.err;
}

const std::string kUpperPsk = "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliSeal,
    ::testing::Values(
        SealCase{"PskFile",
                 {{"psk", kPsk + "\n"}},
                 "--fleet-key fleet.pub --psk-file psk",
                 "",
                 "Office",
                 kPsk},
        SealCase{"UppercasePskWithCrLf",
                 {{"psk", kUpperPsk + "\r\n"}},
                 "--fleet-key fleet.pub --psk-file psk",
                 "",
                 "Office",
                 kPsk},
        SealCase{
            "PskOnStdinToRawHexKey", {}, "--fleet-key {raw} --psk-file -", kPsk, "Office", kPsk},
        // IEEE 802.11i's vectors, derived by the tool.
        SealCase{"PassphraseFile",
                 {{"pass", "password\n"}},
                 "--fleet-key fleet.pub --passphrase-file pass",
                 "",
                 "IEEE",
                 kPsk},
        SealCase{"PassphraseOnStdinToPrivateKeyFile",
                 {},
                 "--fleet-key fleet.key --passphrase-file -",
                 "ThisIsAPassword",
                 "ThisIsASSID",
                 "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        SealCase{"SsidOfQuotesAndControls",
                 {},
                 "--fleet-key fleet.pub --psk-file -",
                 kPsk,
                 "a \"b\"\\c\td\x01",
                 kPsk},
        SealCase{"Ssid32OctetsNotUtf8",
                 {},
                 "--fleet-key fleet.pub --psk-file -",
                 kPsk,
                 std::string(31, 'x') + "\xff",
                 kPsk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, SealWritesEnvelopeFile0644AndReplacesItOnlyWithForce) {
  makeKeys();
  const std::string seal = "seal --fleet-key fleet.pub --ssid Office --psk-file - -o env.json";
  ASSERT_EQ(tool(seal, kPsk, "077").exitStatus, 0);
  EXPECT_EQ(modeOf("env.json"), 0644U);
  const std::string first = read("env.json");
  EXPECT_TRUE(testing::parseEnvelope(first).has_value());
  expectRefused(seal, kPsk, 1, "env.json exists (use --force to replace it)");
  ASSERT_EQ(tool(seal + " --force", kPsk).exitStatus, 0);
  EXPECT_NE(read("env.json"), first);  // fresh ephemeral key, salt and nonce
  EXPECT_EQ(tool("open --private fleet.key --envelope env.json").exitStatus, 0);
}

struct RefusedCase {
  friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  Files files;
  std::string args;
  std::string input;
  int status;
  std::string message;
};

class CliRefuses : public Cli, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliRefuses, WithOneLineAndNoFileBehind) {
  makeKeys();
  write(GetParam().files);
  expectRefused(GetParam().args, GetParam().input, GetParam().status, GetParam().message);
}

const std::string kSealPsk = "seal --fleet-key fleet.pub --ssid Office --psk-file - -o env.json ";
const std::string kSealPass =
    "seal --fleet-key fleet.pub --ssid Office --passphrase-file - -o env.json ";
const char* const kBadPassphrase = "passphrase must be 8 to 63 printable ascii characters";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliRefuses,
    ::testing::Values(
        RefusedCase{"MissingKeyFile",
                    {},
                    "seal --fleet-key absent.pub --ssid x --psk-file -",
                    kPsk,
                    1,
                    "cannot read absent.pub: no such file or directory"},
        RefusedCase{"GarbageKeyFile",
                    {{"g.pem", "garbage\n"}},
                    "seal --fleet-key g.pem --ssid x --psk-file -",
                    kPsk,
                    1,
                    "g.pem: not a pem public or private key"},
        RefusedCase{"HexKeyOf127Digits",
                    {},
                    "seal --ssid x --psk-file - --fleet-key " + std::string(127, 'a'),
                    kPsk,
                    1,
                    "fleet key: raw key must be 128 hex characters, not 127"},
        RefusedCase{"HexKeyOffTheCurve",
                    {},
                    "seal --ssid x --psk-file - --fleet-key " + std::string(128, 'f'),
                    kPsk,
                    1,
                    "fleet key: not a point of p-256"},
        RefusedCase{"PublicKeyAsPrivateKey",
                    {},
                    "pubkey --private fleet.pub",
                    "",
                    1,
                    "fleet.pub: not an unencrypted pem private key"},
        RefusedCase{
            "Psk63Characters", {}, kSealPsk, kPsk.substr(1), 1, "psk must be 64 hex characters"},
        RefusedCase{
            "PskWithTwoLineEnds", {}, kSealPsk, kPsk + "\n\n", 1, "psk must be 64 hex characters"},
        RefusedCase{"MissingPskFile",
                    {},
                    "seal --fleet-key fleet.pub --ssid x --psk-file nope",
                    "",
                    1,
                    "cannot read nope: no such file or directory"},
        RefusedCase{"SecretFileTooLarge",
                    {{"big", std::string(5000, 'a')}},
                    "seal --fleet-key fleet.pub --ssid x --psk-file big",
                    "",
                    1,
                    "big is too large"},
        RefusedCase{"SecretFileIsAFolder",
                    {},
                    "seal --fleet-key fleet.pub --ssid x --psk-file .",
                    "",
                    1,
                    "cannot read .: is a directory"},
        RefusedCase{"Passphrase7Characters", {}, kSealPass, "passwor", 1, kBadPassphrase},
        RefusedCase{
            "Passphrase64Characters", {}, kSealPass, std::string(64, 'p'), 1, kBadPassphrase},
        RefusedCase{"PassphraseNotPrintable", {}, kSealPass, "pass\x1bword", 1, kBadPassphrase},
        RefusedCase{"Ssid33Octets",
                    {},
                    "seal --fleet-key fleet.pub --psk-file - --ssid " + std::string(33, 's'),
                    kPsk,
                    1,
                    "ssid has 33 octets, at most 32 are allowed"},
        RefusedCase{"EmptySsid",
                    {},
                    "seal --fleet-key fleet.pub --psk-file - --ssid ''",
                    kPsk,
                    1,
                    "ssid is empty"},
        RefusedCase{"OutputExists",
                    {{"env.json", "original"}},
                    kSealPsk,
                    kPsk,
                    1,
                    "env.json exists (use --force to replace it)"},
        RefusedCase{"NoTerminalToPromptOn",
                    {},
                    "seal --fleet-key fleet.pub --ssid x",
                    "",
                    2,
                    "no terminal to ask for the passphrase: use --psk-file or --passphrase-file"},
        RefusedCase{"ConflictingSecretFlags",
                    {},
                    "seal --fleet-key fleet.pub --ssid x --psk-file a --passphrase-file b",
                    "",
                    2,
                    "--psk-file excludes --passphrase-file"},
        RefusedCase{
            "MissingRequiredFlag", {}, "seal --fleet-key fleet.pub", "", 2, "--ssid is required"},
        RefusedCase{"UnknownFlag",
                    {},
                    "open --private fleet.key --envelope - --bogus",
                    "",
                    2,
                    "the following argument was not expected: --bogus"},
        RefusedCase{"NoCommand",
                    {},
                    "",
                    "",
                    2,
                    "expected a command: keygen, pubkey, seal, open or selftest"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, OpenRefusesTamperedEnvelopeAndWrongKey) {
  makeKeys();
  makeKeys("other.key", "other.pub");
  const std::string envelope =
      tool("seal --fleet-key fleet.pub --ssid Office --psk-file -", kPsk).out;
  std::string tampered = envelope;
  const std::size_t sealedAt = tampered.find(R"("sealed": ")") + 11;
  tampered[sealedAt] = tampered[sealedAt] == 'A' ? 'B' : 'A';
  const std::pair<std::string, std::string> cases[] = {
      {"fleet.key", tampered}, {"other.key", envelope}, {"fleet.key", "{}"}};
  for (const auto& [key, text] : cases) {
    const CommandResult result = tool("open --private " + key + " --envelope -", text);
    EXPECT_EQ(result.exitStatus, 1) << key << text;
    EXPECT_EQ(result.err.rfind("zezi-vidad: cannot open the envelope: ", 0), 0U) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1);
    EXPECT_EQ(result.out, "");
  }
}

// A pseudo-terminal from script(1) stands in for the operator typing the passphrase.
TEST_F(Cli, SealAsksTwiceOnTheTerminal) {
  if (testing::runCommand("command -v script").exitStatus != 0) {
    GTEST_SKIP() << "script not installed";
  }
  makeKeys();
  // `delay` holds the keys back until the prompt has set up the terminal.
  const auto typed = [this](const std::string& lines, const std::string& delay = "0") {
    return testing::runCommand("cd " + shellQuote(dir_.string()) + " && (sleep " + delay +
                               "; printf '%s' " + shellQuote(lines) + ") | script -qec " +
                               shellQuote(shellQuote(ZEZI_VIDAD_CLI_PATH) +
                                          " seal --fleet-key fleet.pub --ssid IEEE -o env.json") +
                               " /dev/null");
  };
  const CommandResult differing = typed("password\npassworD\n");
  EXPECT_EQ(differing.exitStatus, 1);
  EXPECT_NE(differing.out.find("zezi-vidad: the two entries differ"), std::string::npos);
  EXPECT_FALSE(fs::exists(path("env.json")));
  // Ctrl-C at the prompt cancels cleanly rather than killing the tool with echo off.
  const CommandResult interrupted = typed("pass\x03", "1");
  EXPECT_EQ(interrupted.exitStatus, 1);
  EXPECT_NE(interrupted.out.find("zezi-vidad: cancelled"), std::string::npos) << interrupted.out;
  EXPECT_FALSE(fs::exists(path("env.json")));
  ASSERT_EQ(typed("password\npassword\n").exitStatus, 0);
  EXPECT_NE(tool("open --private fleet.key --envelope env.json --show-psk").out.find(kPsk),
            std::string::npos);
}

// ---- seal --batch ----

// The batch file's name in every case, written with `mode`.
constexpr const char* kBatchFile = "b";
const std::string kSealBatch = "seal --fleet-key fleet.pub --batch b --out-dir out ";

class CliBatchTest : public Cli {
 protected:
  void writeBatch(const std::string& text, mode_t mode = 0600) const {
    write({{kBatchFile, text}});
    ASSERT_EQ(chmod(path(kBatchFile).c_str(), mode), 0);
  }
  // Every envelope in out/ (its temporary files left aside), each opened with the fleet
  // key: name -> {ssid, psk}.
  [[nodiscard]] std::map<std::string, std::pair<std::string, std::string>> opened() const {
    Bytes scalar;
    std::string error;
    EXPECT_TRUE(loadPrivateScalar(path("fleet.key"), &scalar, &error)) << error;
    std::map<std::string, std::pair<std::string, std::string>> networks;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") || !name.ends_with(".json")) {
        continue;
      }
      Network network;
      EXPECT_TRUE(openEnvelope(read("out/" + name), scalar, &network, &error))
          << name << ": " << error;
      networks[name] = {network.ssid, std::string(network.psk.begin(), network.psk.end())};
    }
    return networks;
  }
};

struct BatchCase {
  friend void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string batch;
  std::string args;                                                      // after kSealBatch
  std::map<std::string, std::pair<std::string, std::string>> envelopes;  // name -> ssid, psk
};

class CliBatch : public CliBatchTest, public ::testing::WithParamInterface<BatchCase> {};

TEST_P(CliBatch, WritesOneEnvelopePerRowThatOpensToItsNetwork) {
  makeKeys();
  writeBatch(GetParam().batch);
  const CommandResult result = tool(kSealBatch + GetParam().args);
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "") << "no terminal, so no progress bar";
  EXPECT_EQ(
      result.out.rfind(
          "sealed " + std::to_string(GetParam().envelopes.size()) + " envelopes into out in ", 0),
      0U)
      << result.out;
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1);
  EXPECT_EQ(opened(), GetParam().envelopes);
  EXPECT_EQ(modeOf("out/" + GetParam().envelopes.begin()->first), 0644U);
}

const std::string kOtherPsk = std::string(63, '0') + "1";
const std::string kThirdPsk = std::string(63, '0') + "2";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliBatch,
    ::testing::Values(
        BatchCase{"CsvQuoting",
                  "ssid,psk\r\n\"Caf\xc3\xa9, \"\"Lounge\"\"\"," + kPsk + "\r\n\"two\nlines\"," +
                      kUpperPsk + "\r\n",
                  "",
                  {{"Caf_____Lounge_.json", {"Caf\xc3\xa9, \"Lounge\"", kPsk}},
                   {"two_lines.json", {"two\nlines", kPsk}}}},
        // IEEE 802.11i's vector for the passphrase.
        BatchCase{
            "SsidHexAndPassphrase",
            "ssid_hex,psk,passphrase\n49454545,,password\nff00," + kOtherPsk + ",\n",
            "--jobs 1",
            {{"IEEE.json", {"IEEE", kPsk}}, {"__.json", {std::string("\xff\x00", 2), kOtherPsk}}}},
        BatchCase{"JsonLines",
                  "{\"ssid\":\"Office\",\"psk\":\"" + kPsk +
                      "\"}\n{\"ssid_hex\":\"2e2e\",\"psk\":\"" + kOtherPsk + "\"}\n",
                  "--jobs 2",
                  {{"Office.json", {"Office", kPsk}}, {"_..json", {"..", kOtherPsk}}}},
        // Names follow the rows' order whatever the number of threads.
        BatchCase{
            "DuplicateNames",
            "ssid,psk\nOffice," + kPsk + "\noffice," + kOtherPsk + "\nOffice," + kThirdPsk + "\n",
            "--jobs 3",
            {{"Office.json", {"Office", kPsk}},
             {"office-2.json", {"office", kOtherPsk}},
             {"Office-3.json", {"Office", kThirdPsk}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BatchRefusal {
  friend void PrintTo(const BatchRefusal& c, std::ostream* os) { *os << c.name; }
  const char* name;
  std::string batch;
  mode_t mode;
  std::string args;
  int status;
  std::string message;
  Files files = {};  // written before the run
};

class CliBatchRefuses : public CliBatchTest, public ::testing::WithParamInterface<BatchRefusal> {};

TEST_P(CliBatchRefuses, BeforeWritingAnything) {
  makeKeys();
  writeBatch(GetParam().batch, GetParam().mode);
  for (const auto& [name, text] : GetParam().files) {
    fs::create_directories(fs::path(path(name)).parent_path());
  }
  write(GetParam().files);
  const bool hadOut = fs::exists(path("out"));
  expectRefused(GetParam().args, "", GetParam().status, GetParam().message);
  EXPECT_EQ(fs::exists(path("out")), hadOut) << "the out folder was made";
}

const std::string kCsvRow = "Office," + kPsk + "\n";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliBatchRefuses,
    ::testing::Values(
        BatchRefusal{"BadRowInTheMiddle",
                     "ssid,psk\n" + kCsvRow + "Shop," + kPsk.substr(1) + "\nLab," + kPsk + "\n",
                     0600, kSealBatch, 1, "b:3: psk must be 64 hex characters"},
        BatchRefusal{"QuoteNeverClosed", "ssid,psk\n" + kCsvRow + "\"Lab," + kPsk + "\n", 0600,
                     kSealBatch, 1, "b:3: a quoted field is never closed"},
        BatchRefusal{"ReadableByEveryone", "ssid,psk\n" + kCsvRow, 0644, kSealBatch, 1,
                     "b is readable by group or others (chmod 600 it)"},
        BatchRefusal{"ReadableByTheGroup", "ssid,psk\n" + kCsvRow, 0640, kSealBatch, 1,
                     "b is readable by group or others (chmod 600 it)"},
        BatchRefusal{"HeaderOnly", "ssid,psk\n", 0600, kSealBatch, 1, "b: holds no rows"},
        BatchRefusal{"EnvelopeExists",
                     "ssid,psk\nLab," + kPsk + "\n" + kCsvRow,
                     0600,
                     kSealBatch,
                     1,
                     "b:3: out/Office.json exists (use --force to replace it)",
                     {{"out/Office.json", "an earlier envelope"}}},
        BatchRefusal{"OutDirIsAFile",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     kSealBatch,
                     1,
                     "out is not a folder",
                     {{"out", "a file"}}},
        BatchRefusal{"FromStandardInput", "", 0600,
                     "seal --fleet-key fleet.pub --batch - --out-dir out", 2,
                     "--batch needs a file, which is read twice, not standard input"},
        BatchRefusal{"WithSsid", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--ssid x", 2,
                     "--ssid excludes --batch"},
        BatchRefusal{"WithoutOutDir", "ssid,psk\n" + kCsvRow, 0600,
                     "seal --fleet-key fleet.pub --batch b", 2, "--batch requires --out-dir"},
        BatchRefusal{"ZeroJobs", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--jobs 0", 2,
                     "--jobs: Value 0 not in range 1 to 256"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliBatchTest, ForceReplacesEnvelopesThatExist) {
  makeKeys();
  writeBatch("ssid,psk\n" + kCsvRow);
  ASSERT_EQ(tool(kSealBatch).exitStatus, 0);
  const std::string first = read("out/Office.json");
  ASSERT_EQ(tool(kSealBatch + "--force").exitStatus, 0);
  EXPECT_NE(read("out/Office.json"), first);
  EXPECT_EQ(opened().size(), 1U);
}

// A run stopped midway leaves only whole envelopes under their names: asked to stop
// (SIGINT, SIGTERM) it also removes its temporary files; killed, it cannot.
TEST_F(CliBatchTest, InterruptedRunLeavesOnlyWholeEnvelopes) {
  makeKeys();
  // Passphrases make each row slow enough to stop the run midway.
  std::string batch = "ssid,passphrase\n";
  constexpr int kRows = 2000;
  for (int i = 0; i < kRows; ++i) {
    batch += "site" + std::to_string(i) + ",passphrase" + std::to_string(i) + "\n";
  }
  writeBatch(batch);
  for (const std::string signal : {"INT", "TERM", "KILL"}) {
    SCOPED_TRACE(signal);
    fs::remove_all(path("out"));
    const CommandResult run = testing::runCommand(
        "cd " + shellQuote(dir_.string()) + " || exit; " + shellQuote(ZEZI_VIDAD_CLI_PATH) + " " +
        kSealBatch + "--jobs 2 >stdout 2>stderr & pid=$!; tries=0; " +
        "until [ \"$(ls out 2>/dev/null | grep -c 'json$')\" -ge 4 ] || [ $tries -ge 2000 ]; do " +
        "sleep 0.01; tries=$((tries+1)); done; kill -" + signal + " $pid; wait $pid; echo $?");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::size_t written = opened().size();
    EXPECT_GE(written, 4U);
    EXPECT_LT(written, static_cast<std::size_t>(kRows));
    if (signal == "KILL") {
      EXPECT_EQ(run.out, "137\n");
      continue;
    }
    EXPECT_EQ(run.out, "1\n");
    EXPECT_EQ(read("stderr"), "zezi-vidad: interrupted: " + std::to_string(written) + " of " +
                                  std::to_string(kRows) + " envelopes written\n");
    EXPECT_EQ(read("stdout"), "");
    EXPECT_EQ(static_cast<std::size_t>(
                  std::distance(fs::directory_iterator(path("out")), fs::directory_iterator())),
              written)
        << "temporary files left behind";
  }
}

TEST_F(Cli, SelftestPrintsThePassLineOfTheSelftestProgram) {
  const CommandResult result = tool("selftest");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.out, "ZeZi Vidad self-test: PASS\n");
  EXPECT_EQ(result.out, testing::runCommand(shellQuote(ZEZI_VIDAD_SELFTEST_PATH)).out);
}

TEST_F(Cli, VersionAndHelpOfEveryCommandExitWithZero) {
  const CommandResult version = tool("--version");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.out, std::string("zezi-vidad ") + ZEZI_VIDAD_VERSION + "\n");
  for (const std::string command : {"", "keygen", "pubkey", "seal", "open", "selftest"}) {
    const CommandResult help = tool(command + " --help");
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_NE(help.out.find("Example:\n  zezi-vidad " + command), std::string::npos) << command;
    EXPECT_EQ(help.err, "");
  }
}

}  // namespace
}  // namespace zezi
