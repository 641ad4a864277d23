// The tool as an operator runs it, each case in a fresh folder and without a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <string>

#include "encoding/hex.h"
#include "encoding/json_escape.h"
#include "envelope/builder.h"
#include "support/case_names.h"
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
  [[nodiscard]] Files snapshot() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      files[entry.path().filename().string()] = read(entry.path().filename().string());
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
                    "expected a command: keygen, pubkey, seal, sign, verify, open or selftest"}),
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
  for (const std::string command :
       {"", "keygen", "pubkey", "seal", "sign", "verify", "open", "selftest"}) {
    const CommandResult help = tool(command + " --help");
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_NE(help.out.find("Example:\n  zezi-vidad " + command), std::string::npos) << command;
    EXPECT_EQ(help.err, "");
  }
}

// ---- signed envelopes

// The operator's flow: fleet, signer and successor keys, an envelope sealed and signed
// (wifi.json, serial 1, kept as old.json), opened once by a device (device.state), then
// signed again (serial 2) and opened again.
class CliSigned : public Cli {
 protected:
  void SetUp() override {
    Cli::SetUp();
    makeKeys();
    makeKeys("signer.key", "signer.pub");
    makeKeys("next.key", "next.pub");
    write({{"psk", kPsk}});
    const CommandResult sealed =
        tool(kSealSigned + "-o wifi.json --sign-key signer.key --serial-file signer.serial");
    ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;
    write({{"old.json", read("wifi.json")}, {"old.json.sig", read("wifi.json.sig")}});
    ASSERT_EQ(tool(kOpenSigned + "--envelope wifi.json").exitStatus, 0);
    ASSERT_EQ(tool(kSignAgain).exitStatus, 0);
    ASSERT_EQ(tool(kOpenSigned + "--envelope wifi.json").exitStatus, 0);
  }

  static inline const std::string kSealSigned =
      "seal --fleet-key fleet.pub --ssid Office --psk-file psk --valid-for 30d ";
  static inline const std::string kOpenSigned =
      "open --private fleet.key --trust signer.pub --trust next.pub --state device.state ";
  static inline const std::string kSignAgain =
      "sign --key signer.key --fleet-key fleet.pub --envelope wifi.json --serial-file "
      "signer.serial --valid-for 12h --force";
};

TEST_F(CliSigned, OperatorFlowSignsVerifiesAndOpensEachEnvelopeOnce) {
  EXPECT_EQ(read("signer.serial"), "2\n");
  const CommandResult verified = tool(
      "verify --trust signer.pub --trust next.pub --fleet-key "
      "fleet.pub --envelope wifi.json --now --state device.state");
  ASSERT_EQ(verified.exitStatus, 0) << verified.err;
  const std::string time = R"re((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ))re";
  const std::regex line(R"re(\{"signer_id": "[0-9a-f]{64}", "key_index": 0, "serial": 2, )re"
                        R"re("issued_at": ")re" +
                        time + R"re(", "expires_at": ")re" + time + R"re("\}\n)re");
  std::smatch times;
  ASSERT_TRUE(std::regex_match(verified.out, times, line)) << verified.out;
  EXPECT_LT(times[1].str(), times[2].str());
  // The device has accepted serial 2 and reads it again at every start without a change.
  const std::string state = read("device.state");
  ASSERT_EQ(state.size(), 96U);
  const CommandResult again = tool(kOpenSigned + "--envelope wifi.json --show-psk");
  EXPECT_EQ(again.out,
            R"({"ssid": "Office", "ssid_hex": "4f6666696365", "psk": ")" + kPsk + "\"}\n")
      << again.err;
  EXPECT_EQ(read("device.state"), state);
  // A successor key takes over at its own serial 1; the first key is retired from then on.
  ASSERT_EQ(tool("sign --key next.key --fleet-key fleet.pub --envelope wifi.json --serial 1 "
                 "--valid-for 1d --force")
                .exitStatus,
            0);
  ASSERT_EQ(tool(kOpenSigned + "--envelope wifi.json").exitStatus, 0);
  EXPECT_NE(read("device.state"), state);
  EXPECT_EQ(tool(kOpenSigned + "--envelope wifi.json --policy transition").exitStatus, 0);
  ASSERT_EQ(tool(kSignAgain).exitStatus, 0);
  expectRefused(kOpenSigned + "--envelope wifi.json", "", 1,
                "cannot open the envelope: signer key is superseded");
}

TEST_F(Cli, ConcurrentSignersNeverShareASerial) {
  makeKeys();
  makeKeys("signer.key", "signer.pub");
  constexpr int kSigners = 8;
  std::string script = "cd " + shellQuote(dir_.string()) + " && for i in $(seq " +
                       std::to_string(kSigners) + "); do echo {} > env$i.json; (" +
                       shellQuote(ZEZI_VIDAD_CLI_PATH) +
                       " sign --key signer.key --fleet-key fleet.pub --envelope env$i.json "
                       "--serial-file signer.serial --valid-for 1h > out$i) & done; wait";
  ASSERT_EQ(testing::runCommand(script).exitStatus, 0);
  std::set<std::string> serials;
  for (int i = 1; i <= kSigners; ++i) {
    const std::string out = read("out" + std::to_string(i));
    const std::size_t at = out.find("\"serial\": ");
    ASSERT_NE(at, std::string::npos) << out;
    serials.insert(out.substr(at + 10, out.find(',', at) - at - 10));
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kSigners));
  EXPECT_EQ(read("signer.serial"), std::to_string(kSigners) + "\n");
}

class CliSignedRefuses : public CliSigned, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliSignedRefuses, WithOneLineAndNoFileChanged) {
  write(GetParam().files);
  expectRefused(GetParam().args, GetParam().input, GetParam().status, GetParam().message);
}

const std::string kSign = "sign --key signer.key --fleet-key fleet.pub --envelope wifi.json ";
const std::string kVerify = "verify --trust signer.pub --fleet-key fleet.pub ";
const std::string kOpenTrusting = "open --private fleet.key --trust signer.pub ";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliSignedRefuses,
    ::testing::Values(
        RefusedCase{"SignWithoutSerial",
                    {},
                    kSign + "--valid-for 1d --force",
                    "",
                    2,
                    "give --serial-file or --serial"},
        RefusedCase{"SignWithBothSerials",
                    {},
                    kSign + "--serial-file signer.serial --serial 9 --valid-for 1d --force",
                    "",
                    2,
                    "--serial-file excludes --serial"},
        RefusedCase{"SignSerialZero",
                    {},
                    kSign + "--serial 0 --valid-for 1d --force",
                    "",
                    2,
                    "--serial must be a whole number from 1 to 18446744073709551615"},
        RefusedCase{"SignValidForWithoutUnit",
                    {},
                    kSign + "--serial 9 --valid-for 30 --force",
                    "",
                    2,
                    "--valid-for must be a whole number of s, m, h, d or w up to 3650d"},
        RefusedCase{"SignEnvelopeFromStdin",
                    {},
                    "sign --key signer.key --fleet-key fleet.pub --envelope - --serial 9 "
                    "--valid-for 1d",
                    "{}",
                    2,
                    "--envelope must name a file: the signature file goes beside it"},
        RefusedCase{"SignatureFileExists",
                    {},
                    kSign + "--serial-file signer.serial --valid-for 1d",
                    "",
                    1,
                    "wifi.json.sig exists (use --force to replace it)"},
        RefusedCase{"SignWithTheFleetKey",
                    {},
                    "sign --key fleet.key --fleet-key fleet.pub --envelope wifi.json "
                    "--serial-file signer.serial --valid-for 1d --force",
                    "",
                    1,
                    "signer key is the fleet key"},
        RefusedCase{"SignMissingEnvelope",
                    {},
                    "sign --key signer.key --fleet-key fleet.pub --envelope gone.json "
                    "--serial-file signer.serial --valid-for 1d",
                    "",
                    1,
                    "cannot read gone.json: no such file or directory"},
        RefusedCase{"SerialFileNotACounter",
                    {{"bad.serial", "seven\n"}},
                    kSign + "--serial-file bad.serial --valid-for 1d --force",
                    "",
                    1,
                    "the serial file bad.serial does not hold a serial"},
        RefusedCase{"SerialFileExhausted",
                    {{"full.serial", "18446744073709551615\n"}},
                    kSign + "--serial-file full.serial --valid-for 1d --force",
                    "",
                    1,
                    "the serial file full.serial has no serial left"},
        RefusedCase{"SealSignedToStandardOutput",
                    {},
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk --sign-key signer.key "
                    "--serial 9 --valid-for 1d",
                    "",
                    2,
                    "--sign-key needs -o: the signature file goes beside the envelope"},
        RefusedCase{"SealSigningOptionsWithoutAKey",
                    {},
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk -o new.json --serial 9",
                    "",
                    2,
                    "--serial-file, --serial and --valid-for go with --sign-key"},
        RefusedCase{"SealSignedWhenOnlyTheSignatureFileExists",
                    {{"new.json.sig", "stale"}},
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk -o new.json --sign-key "
                    "signer.key --serial-file signer.serial --valid-for 1d",
                    "",
                    1,
                    "new.json.sig exists (use --force to replace it)"},
        RefusedCase{"VerifyByASuccessorOnly",
                    {},
                    "verify --trust next.pub --fleet-key fleet.pub --envelope wifi.json",
                    "",
                    1,
                    "cannot verify the envelope: signature is by an unknown signer"},
        RefusedCase{"VerifyWithoutSignatureFile",
                    {{"bare.json", "{}"}},
                    kVerify + "--envelope bare.json",
                    "",
                    1,
                    "cannot verify the envelope: signature file is missing"},
        RefusedCase{"VerifyAgainstADamagedState",
                    {{"bad.state", std::string(96, 'x')}},
                    kVerify + "--envelope wifi.json --state bad.state",
                    "",
                    1,
                    "cannot verify the envelope: replay state is unreadable"},
        RefusedCase{"OpenReplaysAnOlderEnvelope",
                    {},
                    kOpenTrusting + "--state device.state "
                                    "--envelope old.json",
                    "",
                    1,
                    "cannot open the envelope: signature serial is older than the last accepted"},
        RefusedCase{"OpenWhenTheStateCannotBeSaved",
                    {},
                    kOpenTrusting + "--state missing/device.state --envelope wifi.json",
                    "",
                    1,
                    "cannot save the replay state: cannot create the replay state file"},
        RefusedCase{"OpenTrustingWithoutState",
                    {},
                    kOpenTrusting + "--envelope wifi.json",
                    "",
                    2,
                    "--trust needs --state, the device's replay state file"},
        RefusedCase{"OpenStateWithoutTrust",
                    {},
                    "open --private fleet.key --envelope wifi.json --state device.state",
                    "",
                    2,
                    "--state, --policy and --now go with --trust"},
        RefusedCase{"OpenUnknownPolicy",
                    {},
                    kOpenTrusting + "--state device.state --envelope wifi.json --policy sometimes",
                    "",
                    2,
                    "--policy: must be required or transition"}),
    testing::caseName);

}  // namespace
}  // namespace zezi
