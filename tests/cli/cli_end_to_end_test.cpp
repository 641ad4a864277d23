// The tool as an operator runs it, each case in a fresh folder and without a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "cli/key_loading.h"
#include "device/drive_reader.h"
#include "encoding/hex.h"
#include "opener/open_envelope.h"
#include "opener/open_signed_envelope.h"
#include "sealer/builder.h"
#include "support/case_names.h"
#include "support/envelope_fields.h"
#include "support/fat_drive.h"
#include "support/run_command.h"

namespace zezi {
namespace {

using testing::PrintTo;

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::shellQuote;

using Files = std::map<std::string, std::string>;

const std::string kPsk = "f42c6fc52df0ebef9ebb4b90b38a5f902e83fe1b135a70e23aed762e9710a12e";
const std::string kPskOnStdin = "--fleet-key fleet.pub --psk-file -";

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zezi_cli_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the tool in the folder with `args` (shell words) and `input` on standard input;
  // setsid leaves it without a controlling terminal. A run that hangs is ended after a
  // minute (exit status 124) rather than holding up the suite.
  [[nodiscard]] CommandResult tool(const std::string& args, const std::string& input = "",
                                   const std::string& umask = "022") const {
    return testing::runCommand("cd " + shellQuote(dir_.string()) + " && umask " + umask +
                               " && printf '%s' " + shellQuote(input) + " | timeout 60 setsid -w " +
                               shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + args);
  }
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Names ending in "/" are folders, names ending in "|" FIFOs (in place of any file of
  // that name); "{raw}" in a text stands for the raw fleet key.
  void write(const Files& files) const {
    for (const auto& [name, text] : files) {
      if (name.empty()) {
        continue;
      }
      if (name.ends_with('/')) {
        fs::create_directory(path(name));
        continue;
      }
      if (name.ends_with('|')) {
        const std::string fifo = path(name.substr(0, name.size() - 1));
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << name;
        continue;
      }
      std::string content = text;
      if (const auto at = content.find("{raw}"); at != std::string::npos) {
        content.replace(at, 5, rawKey_);
      }
      std::ofstream(path(name), std::ios::binary) << content;
    }
  }
  [[nodiscard]] std::string read(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Every file, in folders too, by its path from the case's folder; a folder as "name/", a
  // FIFO as "name|".
  [[nodiscard]] Files snapshot() const {
    Files files;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      const std::string name = fs::relative(entry.path(), dir_).string();
      if (entry.is_directory()) {
        files[name + "/"] = "";
      } else if (entry.is_fifo()) {
        files[name + "|"] = "";
      } else {
        files[name] = read(name);
      }
    }
    return files;
  }
  [[nodiscard]] mode_t modeOf(const std::string& name) const {
    struct stat info {};
    return stat(path(name).c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
  }
  [[nodiscard]] ino_t inodeOf(const std::string& name) const {
    struct stat info {};
    return stat(path(name).c_str(), &info) == 0 ? info.st_ino : 0;
  }
  // A fleet key pair, by default in fleet.key and fleet.pub; keeps the printed raw key.
  void makeKeys(const std::string& privateName = "fleet.key",
                const std::string& publicName = "fleet.pub") {
    const CommandResult made = tool("keygen --private " + privateName + " --public " + publicName);
    EXPECT_EQ(made.exitStatus, 0) << made.err;
    rawKey_ = made.out.substr(0, made.out.find('\n'));
  }
  // The failure is one line of the expected text, the folder exactly as before.
  // With `help`, the tool's help follows the message, or stands alone when it is empty.
  void expectRefused(const std::string& args, const std::string& input, int status,
                     const std::string& message, bool help = false) const {
    const Files before = snapshot();
    const CommandResult result = tool(args, input);
    EXPECT_EQ(result.exitStatus, status) << args;
    const std::string line = message.empty() ? "" : "zezi-vidad: " + message + "\n";
    EXPECT_EQ(result.err, help ? line + tool("--help").out : line) << args;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(snapshot(), before) << args;
  }

  // Runs `args` (writing env.json or k.key and k.pub in `folder`) killed with `signal` at
  // moments spread over the run: each leaves complete files or none, and never a
  // temporary one once `next` (when given), a run that reads the files, has settled what a
  // pair's writing left.
  void expectKilledRunsLeaveNoTemporary(const std::string& args, const std::string& signal,
                                        const fs::path& folder,
                                        const std::string& next = "") const {
    constexpr int kRuns = 40;
    constexpr double kStepSeconds = 0.00025;
    for (int run = 0; run < kRuns; ++run) {
      for (const char* output : {"env.json", "k.key", "k.pub"}) {
        fs::remove(folder / output);
      }
      const std::string delay = std::to_string(run * kStepSeconds);
      static_cast<void>(testing::runCommand("cd " + shellQuote(dir_.string()) + " && { " +
                                            shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + args +
                                            " </dev/null & sleep " + delay + "; kill -" + signal +
                                            " $! 2>/dev/null; wait; }"));
      if (!next.empty()) {
        static_cast<void>(tool(next));
      }
      for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with('.')) << name << " left by a run killed after " << delay;
      }
      if (fs::exists(folder / "env.json")) {
        std::ifstream in(folder / "env.json", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        EXPECT_TRUE(testing::parseEnvelope(text).has_value()) << "torn after " << delay;
      }
    }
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
  // From the public key alone, as from the private key; its hex line is a public key too.
  EXPECT_EQ(tool("pubkey --public fleet.pub").out, made.out + read("fleet.pub"));
  write({{"fleet.hex", made.out}});
  EXPECT_EQ(tool("pubkey --public fleet.hex").out, made.out + read("fleet.pub"));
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
  const char* name;
  std::string args;  // after "seal"; {raw} stands for the raw fleet key
  std::string ssid;
  std::string shownSsid = {};  // the "ssid" member as open prints it; by default the SSID quoted
  bool asHex = false;          // given with --ssid-hex
  std::string input = kPsk;
  std::string psk = kPsk;
  std::string fileName = {};  // a file written before the run
  std::string fileText = {};
};

class CliSeal : public Cli, public ::testing::WithParamInterface<SealCase> {};

TEST_P(CliSeal, OpenGivesBackTheNetwork) {
  const SealCase& c = GetParam();
  std::string args = (c.asHex ? "seal --ssid-hex " + hexEncode(textToBytes(c.ssid))
                              : "seal --ssid " + shellQuote(c.ssid)) +
                     " " + c.args;
  makeKeys();
  if (const auto at = args.find("{raw}"); at != std::string::npos) {
    args.replace(at, 5, rawKey_);
  }
  write({{c.fileName, c.fileText}});
  const CommandResult sealed = tool(args, c.input);
  ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  EXPECT_TRUE(testing::parseEnvelope(sealed.out).has_value()) << sealed.out;
  EXPECT_FALSE(fs::exists(path("-")));
  const std::string network = R"({"ssid": )" +
                              (c.shownSsid.empty() ? "\"" + c.ssid + "\"" : c.shownSsid) +
                              R"(, "ssid_hex": ")" + hexEncode(textToBytes(c.ssid)) + "\"";
  const CommandResult opened = tool("open --private fleet.key --envelope -", sealed.out);
  EXPECT_EQ(opened.out, network + "}\n") << opened.err;
  const CommandResult shown = tool("open --private fleet.key --envelope - --show-psk", sealed.out);
  EXPECT_EQ(shown.out, network + R"(, "psk": ")" + c.psk + "\"}\n") << shown.err;
  // Valid JSON whatever the SSID, and its hex form always exact.
  const auto parsed = nlohmann::json::parse(shown.out, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << shown.out;
  EXPECT_EQ(parsed["ssid_hex"], hexEncode(textToBytes(c.ssid)));
}

const std::string kUpperPsk = "F42C6FC52DF0EBEF9EBB4B90B38A5F902E83FE1B135A70E23AED762E9710A12E";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliSeal,
    ::testing::Values(
        SealCase{"PskFile", "--fleet-key fleet.pub --psk-file psk", "Office", "", false, "", kPsk,
                 "psk", kPsk + "\n"},
        SealCase{"UppercasePskWithCrLf", "--fleet-key fleet.pub --psk-file psk", "Office", "",
                 false, "", kPsk, "psk", kUpperPsk + "\r\n"},
        SealCase{"PskOnStdinToRawHexKey", "--fleet-key {raw} --psk-file -", "Office"},
        // IEEE 802.11i's vectors, derived by the tool.
        SealCase{"PassphraseFile", "--fleet-key fleet.pub --passphrase-file pass", "IEEE", "",
                 false, "", kPsk, "pass", "password\n"},
        SealCase{"PassphraseOnStdin", "--fleet-key fleet.pub --passphrase-file -", "ThisIsASSID",
                 "", false, "ThisIsAPassword",
                 "0dc0d6eb90555ed6419756b9a15ec3e3209b63df707dd508d14581f8982721af"},
        SealCase{"SsidOfQuotesAndControls", kPskOnStdin, "a \"b\"\\c\td\x01",
                 R"("a \"b\"\\c\u0009d\u0001")"},
        SealCase{"Ssid32OctetsNotUtf8", kPskOnStdin, std::string(31, 'x') + "\xff", "null"},
        // What could drive a terminal is escaped: C1 CSI, DEL, a right-to-left override.
        SealCase{"SsidOfC1DelAndBidiOverride", kPskOnStdin,
                 "a\xc2\x9b"
                 "31m\x7f\xe2\x80\xae"
                 "cba",
                 R"("a\u009b31m\u007f\u202ecba")"},
        SealCase{"Utf8SsidWithTagCharacterAsHex", kPskOnStdin, "caf\xc3\xa9 \xf3\xa0\x80\x81",
                 "\"caf\xc3\xa9 \\udb40\\udc01\"", true},
        SealCase{"SsidWithNulAsHex", kPskOnStdin, std::string("Off\0ce", 6), R"("Off\u0000ce")",
                 true},
        SealCase{"OutputDashIsStandardOutput", kPskOnStdin + " -o -", "Office"},
        SealCase{"FleetKeyFileHoldingTheHexLine", "--fleet-key fleet.hex --psk-file -", "Office",
                 "", false, kPsk, kPsk, "fleet.hex", "{raw}\n"}),
    testing::caseName);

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

// Replacing goes through a new file renamed into place: another link to the old file
// keeps the old text, and the target is a new file.
TEST_F(Cli, ForceReplacesByRenameNeverInPlace) {
  makeKeys();
  const std::string seal = "seal --fleet-key fleet.pub --ssid Office --psk-file - -o env.json";
  ASSERT_EQ(tool(seal, kPsk).exitStatus, 0);
  const std::pair<std::string, std::string> commands[] = {
      {"env.json", seal + " --force"},
      {"fleet.key", "keygen --private fleet.key --public fleet.pub --force"},
  };
  for (const auto& [target, command] : commands) {
    const std::string old = read(target);
    fs::create_hard_link(path(target), path("old"));
    ASSERT_EQ(tool(command, kPsk).exitStatus, 0) << command;
    EXPECT_EQ(read("old"), old) << command;
    EXPECT_NE(read(target), old) << command;
    EXPECT_NE(inodeOf(target), inodeOf("old")) << command;
    fs::remove(path("old"));
  }
  EXPECT_EQ(modeOf("fleet.key"), 0600U);
}

TEST_F(Cli, KilledRunsLeaveNoTemporaryFile) {
  makeKeys();
  write({{"psk", kPsk}});
  // No --force: a replacing run names its file just before the rename, a moment that
  // SIGKILL may hit; SIGTERM is covered on FAT, where every staged file has a name.
  expectKilledRunsLeaveNoTemporary(
      "seal --fleet-key fleet.pub --ssid Office --psk-file psk -o env.json", "KILL", dir_);
  // A pair's writing killed midway is finished or undone by the next run that reads it.
  expectKilledRunsLeaveNoTemporary("keygen --private k.key --public k.pub", "KILL", dir_,
                                   "pubkey --private k.key");
}

// A pair written with --force, killed at each of its renames and removals in turn (strace
// sends SIGKILL as the call is made), then one run that reads a file of the pair: the pair
// matches, old or new, and nothing hidden is left but what `left` allows.
struct PairKill {
  const char* name;
  std::string write;    // makes the pair, with --force when it replaces it
  std::string recover;  // the run after the kill
  std::string matches;  // exits 0 when the pair matches
  std::set<std::string> left = {};
};

class CliPairKilled : public Cli, public ::testing::WithParamInterface<PairKill> {};

TEST_P(CliPairKilled, NextRunFinishesOrUndoesIt) {
  const PairKill& c = GetParam();
  if (testing::runCommand("strace -o /dev/null true").exitStatus != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  makeKeys();
  makeKeys("signer.key", "signer.pub");
  write({{"psk", kPsk}});
  ASSERT_EQ(tool(c.write).exitStatus, 0);
  const Files old = snapshot();
  const CommandResult counted = testing::runCommand(
      "cd " + shellQuote(dir_.string()) + " && strace -f -o /dev/fd/3 -e trace=renameat,unlinkat " +
      shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + c.write + " --force 3>&1 >/dev/null 2>&1; true");
  for (const std::string call : {"renameat", "unlinkat"}) {
    int calls = 0;
    for (std::size_t at = counted.out.find(call + "("); at != std::string::npos;
         at = counted.out.find(call + "(", at + 1)) {
      ++calls;
    }
    EXPECT_GE(calls, 2) << call << "\n" << counted.out;
    for (int when = 1; when <= calls; ++when) {
      write(old);
      static_cast<void>(testing::runCommand(
          "cd " + shellQuote(dir_.string()) + " && { strace -f -o /dev/null -e trace=" + call +
          " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when) + " " +
          shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + c.write +
          " --force >/dev/null 2>&1; } 2>/dev/null"));
      const std::string moment = call + " " + std::to_string(when);
      EXPECT_EQ(tool(c.recover, kPsk).exitStatus, 0) << moment;
      std::set<std::string> hidden;
      for (const auto& entry : fs::directory_iterator(dir_)) {
        if (const std::string name = entry.path().filename().string(); name.starts_with('.')) {
          hidden.insert(name);
        }
      }
      EXPECT_TRUE(std::includes(c.left.begin(), c.left.end(), hidden.begin(), hidden.end()))
          << moment << ": " << *hidden.begin();
      EXPECT_EQ(tool(c.matches).exitStatus, 0) << moment;
    }
  }
}

const std::string kKeygenPair = "keygen --private k.key --public k.pub";
const std::string kKeysMatch = "pubkey --private k.key | tail -n +2 | cmp -s - k.pub";

INSTANTIATE_TEST_SUITE_P(
    Pairs, CliPairKilled,
    ::testing::Values(
        PairKill{"KeysThroughThePrivateKey", kKeygenPair, "pubkey --private k.key", kKeysMatch},
        // Only the first file's journal, which holds no secret, may wait for a run that
        // touches the first file.
        PairKill{"KeysThroughThePublicKey",
                 kKeygenPair,
                 "seal --fleet-key k.pub --ssid Office --psk-file - -o -",
                 kKeysMatch,
                 {".k.key.pair"}},
        PairKill{"SignedEnvelope",
                 "seal --fleet-key fleet.pub --ssid Office --psk-file psk --sign-key signer.key "
                 "--serial 7 --valid-for 1h -o w.json",
                 "open --private fleet.key --envelope w.json",
                 "verify --trust signer.pub --fleet-key fleet.pub --envelope w.json"}),
    testing::caseName);

// The drive an envelope is carried on: FAT keeps no Unix modes and has neither O_TMPFILE
// nor hard links.
TEST_F(Cli, FatDriveTakesEnvelopesAndPublicKeysButNoPrivateKey) {
  const testing::FatDrive drive(dir_);
  if (!drive.mounted()) {
    GTEST_SKIP() << drive.skipReason();
  }
  makeKeys();
  const std::string seal =
      "seal --fleet-key fleet.pub --ssid Office --psk-file - -o drive/wifi.json";
  const CommandResult sealed = tool(seal, kPsk);
  ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;
  const std::string first = read("drive/wifi.json");
  EXPECT_EQ(tool("open --private fleet.key --envelope drive/wifi.json").out,
            R"({"ssid": "Office", "ssid_hex": "4f6666696365"})"
            "\n");
  const CommandResult refused = tool(seal, kPsk);
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err, "zezi-vidad: drive/wifi.json exists (use --force to replace it)\n");
  EXPECT_EQ(read("drive/wifi.json"), first);
  ASSERT_EQ(tool(seal + " --force", kPsk).exitStatus, 0);
  EXPECT_NE(read("drive/wifi.json"), first);
  EXPECT_TRUE(testing::parseEnvelope(read("drive/wifi.json")).has_value());

  const CommandResult privateOnFat =
      tool("keygen --private drive/fleet.key --public drive/fleet.pub");
  EXPECT_EQ(privateOnFat.exitStatus, 1);
  EXPECT_EQ(privateOnFat.err,
            "zezi-vidad: cannot write drive/fleet.key: its file system cannot restrict it to its "
            "owner (mode 0600)\n");
  ASSERT_EQ(tool("keygen --private local.key --public drive/fleet.pub").exitStatus, 0);
  EXPECT_EQ(tool("pubkey --private local.key").out.substr(129), read("drive/fleet.pub"));
  std::set<std::string> onDrive;
  for (const auto& entry : fs::directory_iterator(drive.path())) {
    onDrive.insert(entry.path().filename().string());
  }
  EXPECT_EQ(onDrive, (std::set<std::string>{"wifi.json", "fleet.pub"}));

  // Every staged file has a name here, removed when SIGTERM ends the run.
  write({{"psk", kPsk}});
  expectKilledRunsLeaveNoTemporary(
      "seal --fleet-key fleet.pub --ssid Office --psk-file psk -o drive/env.json --force", "TERM",
      drive.path());
  expectKilledRunsLeaveNoTemporary("keygen --private k.key --public drive/k.pub --force", "TERM",
                                   drive.path());
}

struct RefusedCase {
  const char* name;
  std::string args;
  int status;
  std::string message;
  std::string input = {};
  std::string fileName = {};  // a file written before the run
  std::string fileText = {};
  bool help = false;  // the tool's help follows the message (or stands alone, without one)
};

class CliRefuses : public Cli, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliRefuses, WithOneLineAndNoFileBehind) {
  makeKeys();
  write({{GetParam().fileName, GetParam().fileText}});
  expectRefused(GetParam().args, GetParam().input, GetParam().status, GetParam().message,
                GetParam().help);
}

const std::string kSealPsk = "seal --fleet-key fleet.pub --ssid Office --psk-file - -o env.json ";
const std::string kSealPass =
    "seal --fleet-key fleet.pub --ssid Office --passphrase-file - -o env.json ";
const char* const kBadPassphrase = "passphrase must be 8 to 63 printable ASCII characters";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliRefuses,
    ::testing::Values(
        RefusedCase{"MissingKeyFile", "seal --fleet-key absent.pub --ssid x --psk-file -", 1,
                    "cannot read absent.pub: no such file or directory", kPsk},
        RefusedCase{"GarbageKeyFile", "seal --fleet-key g.pem --ssid x --psk-file -", 1,
                    "g.pem: not a PEM public or private key", kPsk, "g.pem", "garbage\n"},
        RefusedCase{"HexKeyOf127Digits",
                    "seal --ssid x --psk-file - --fleet-key " + std::string(127, 'a'), 1,
                    "fleet key: raw key must be 128 hex characters, not 127", kPsk},
        RefusedCase{"HexKeyOffTheCurve",
                    "seal --ssid x --psk-file - --fleet-key " + std::string(128, 'f'), 1,
                    "fleet key: not a point of P-256", kPsk},
        RefusedCase{"PublicKeyAsPrivateKey", "pubkey --private fleet.pub", 1,
                    "fleet.pub holds a public key: give the private key file (the .key that "
                    "keygen wrote with --private)"},
        RefusedCase{"PrivateKeyAsFleetKey", "seal --fleet-key fleet.key --ssid x --psk-file -", 1,
                    "fleet.key holds a private key: give --fleet-key the public key file (the "
                    ".pub that keygen wrote with --public)",
                    kPsk},
        RefusedCase{"EmptyKeyFile", "pubkey --private empty.key", 1,
                    "empty.key is empty: give the private key file that keygen wrote", "",
                    "empty.key", "\n"},
        RefusedCase{"PassphraseInThePskFile", kSealPsk, 1,
                    "--psk-file holds a passphrase, not a PSK of 64 hex characters: give it with "
                    "--passphrase-file",
                    "correct horse"},
        RefusedCase{"PskInThePassphraseFile", kSealPass, 1,
                    "--passphrase-file holds a PSK, not a passphrase: give it with --psk-file",
                    kPsk},
        RefusedCase{"Psk63Characters", kSealPsk, 1, "PSK must be 64 hex characters",
                    kPsk.substr(1)},
        RefusedCase{"PskWithTwoLineEnds", kSealPsk, 1, "PSK must be 64 hex characters",
                    kPsk + "\n\n"},
        RefusedCase{"MissingPskFile", "seal --fleet-key fleet.pub --ssid x --psk-file nope", 1,
                    "cannot read the PSK file: no such file or directory"},
        RefusedCase{"SecretFileTooLarge", "seal --fleet-key fleet.pub --ssid x --psk-file big", 1,
                    "the PSK file is too large", "", "big", std::string(5000, 'a')},
        RefusedCase{"SecretFileIsAFolder", "seal --fleet-key fleet.pub --ssid x --psk-file .", 1,
                    "cannot read the PSK file: is a directory"},
        // A FIFO or a device is refused at once rather than waited on.
        RefusedCase{"SecretFileIsAFifo", "seal --fleet-key fleet.pub --ssid x --psk-file pipe", 1,
                    "the PSK file is not a regular file", "", "pipe|"},
        RefusedCase{"PrivateKeyFileIsAFifo", "pubkey --private pipe.key", 1,
                    "pipe.key is not a regular file", "", "pipe.key|"},
        RefusedCase{"EnvelopeIsAFifo", "open --private fleet.key --envelope pipe.json", 1,
                    "pipe.json is not a regular file", "", "pipe.json|"},
        RefusedCase{"EnvelopeIsADevice", "open --private fleet.key --envelope /dev/zero", 1,
                    "/dev/zero is not a regular file"},
        RefusedCase{"Passphrase7Characters", kSealPass, 1, kBadPassphrase, "passwor"},
        RefusedCase{"Passphrase64Characters", kSealPass, 1, kBadPassphrase, std::string(64, 'p')},
        RefusedCase{"PassphraseNotPrintable", kSealPass, 1, kBadPassphrase, "pass\x1bword"},
        RefusedCase{"Ssid33Octets",
                    "seal --fleet-key fleet.pub --psk-file - --ssid " + std::string(33, 's'), 2,
                    "SSID has 33 octets, at most 32 are allowed", kPsk},
        RefusedCase{"EmptySsid", "seal --fleet-key fleet.pub --psk-file - --ssid ''", 2,
                    "SSID is empty", kPsk},
        RefusedCase{"OutputExists", kSealPsk, 1, "env.json exists (use --force to replace it)",
                    kPsk, "env.json", "original"},
        RefusedCase{"NoTerminalToPromptOn", "seal --fleet-key fleet.pub --ssid x", 2,
                    "no terminal to ask for the passphrase: use --psk-file or --passphrase-file"},
        RefusedCase{"ConflictingSecretFlags",
                    "seal --fleet-key fleet.pub --ssid x --psk-file a --passphrase-file b", 2,
                    "--psk-file excludes --passphrase-file"},
        RefusedCase{"MissingRequiredFlag", "seal --fleet-key fleet.pub", 2,
                    "--ssid or --ssid-hex is required"},
        RefusedCase{"UnknownFlag", "open --private fleet.key --envelope - --bogus", 2,
                    "unknown option: --bogus"},
        // A secret given on the command line by mistake is never repeated.
        RefusedCase{"UnknownOptionWithASecret",
                    "seal --fleet-key fleet.pub --ssid x --passphrase 'correct horse battery'", 2,
                    "unknown option: --passphrase"},
        RefusedCase{"StrayWords", "selftest correct horse", 2,
                    "unexpected argument, not an option (not repeated here)"},
        // Every option but --trust is given once; CLI11's wording never shows.
        RefusedCase{"ForceGivenTwice", "keygen --private k --public p --force --force", 2,
                    "--force is given more than once"},
        RefusedCase{"NowGivenTwice", "open --private fleet.key --envelope - --now --now", 2,
                    "--now is given more than once"},
        RefusedCase{"SsidGivenTwice", "seal --fleet-key fleet.pub --ssid a --ssid b", 2,
                    "--ssid is given more than once"},
        RefusedCase{"OptionWithoutItsValue", "seal --fleet-key fleet.pub --ssid", 2,
                    "--ssid needs a value"},
        RefusedCase{"FlagGivenAValue", "seal --fleet-key fleet.pub --ssid x --force=correcthorse",
                    2, "--force takes no value"},
        RefusedCase{"PskInPlaceOfThePskFile",
                    "seal --fleet-key fleet.pub --ssid x --psk-file " + kPsk, 1,
                    "cannot read the PSK file: no such file or directory"},
        RefusedCase{"PassphraseInPlaceOfItsFile",
                    "seal --fleet-key fleet.pub --ssid x --passphrase-file 'correct horse'", 1,
                    "cannot read the passphrase file: no such file or directory"},
        RefusedCase{"ScalarInPlaceOfThePrivateKeyFile", "pubkey --private " + kPsk, 1,
                    "cannot read the --private file (its name looks like a key): no such file "
                    "or directory"},
        // The output may not be one of the inputs, whatever it is called.
        RefusedCase{"OutputIsTheFleetKey",
                    "seal --fleet-key fleet.pub --ssid x --psk-file - --force -o ./fleet.pub", 2,
                    "-o names the same file as --fleet-key", kPsk},
        RefusedCase{"OutputIsThePskFile",
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk --force -o psk", 2,
                    "-o names the same file as --psk-file", "", "psk", kPsk},
        RefusedCase{"OutputIsThePassphraseFile",
                    "seal --fleet-key fleet.pub --ssid x --passphrase-file pass --force "
                    "-o \"$PWD/pass\"",
                    2, "-o names the same file as --passphrase-file", "", "pass", "password"},
        // The output is checked before the secret is read or asked for.
        RefusedCase{"OutputFolderMissing",
                    kSealPsk.substr(0, kSealPsk.find(" -o")) + " -o absent/env.json", 1,
                    "cannot write absent/env.json: no such file or directory", "not a psk"},
        RefusedCase{"OutputIsAFolder", kSealPsk + "--force", 1,
                    "cannot write env.json: is a directory", "not a psk", "env.json/", ""},
        // A key pair is replaced both or neither.
        RefusedCase{"KeygenForcedOverAFolder", "keygen --private fleet.key --public pub --force", 1,
                    "cannot write pub: is a directory", "", "pub/", ""},
        RefusedCase{"KeygenToStandardOutput", "keygen --private - --public new.pub", 2,
                    "keygen writes key files: - cannot stand for standard output"},
        RefusedCase{"HexKeyWith0xPrefix",
                    "seal --ssid x --psk-file - --fleet-key 0x" + std::string(128, 'a'), 1,
                    "fleet key: raw key must be 128 hex characters, without a 0x prefix", kPsk},
        RefusedCase{"HexKeyWithSpaces",
                    "seal --ssid x --psk-file - --fleet-key '" + std::string(64, 'a') + " " +
                        std::string(64, 'a') + "'",
                    1,
                    "fleet key: raw key must be 128 hex characters, without white space or "
                    "colons",
                    kPsk},
        RefusedCase{"HexKeyAsUncompressedPoint",
                    "seal --ssid x --psk-file - --fleet-key 04" + std::string(128, 'a'), 1,
                    "fleet key: raw key must be 128 hex characters, without the 04 of the "
                    "uncompressed point",
                    kPsk},
        RefusedCase{"HexLineFileOffTheCurve", "seal --ssid x --psk-file - --fleet-key bad.hex", 1,
                    "bad.hex: not a point of P-256", kPsk, "bad.hex", std::string(128, 'f') + "\n"},
        RefusedCase{"SsidHexOddLength", "seal --fleet-key fleet.pub --psk-file - --ssid-hex abc", 2,
                    "--ssid-hex must be hex digits, two for each octet", kPsk},
        RefusedCase{"SsidHex33Octets",
                    "seal --fleet-key fleet.pub --psk-file - --ssid-hex " + std::string(66, '0'), 2,
                    "SSID has 33 octets, at most 32 are allowed", kPsk},
        RefusedCase{"SsidAndSsidHex",
                    "seal --fleet-key fleet.pub --psk-file - --ssid x --ssid-hex 78", 2,
                    "--ssid excludes --ssid-hex", kPsk},
        // Usage messages point at the real mistake.
        RefusedCase{"OptionBeforeTheCommand",
                    "--ssid Office seal --fleet-key fleet.pub --psk-file -", 2,
                    "--ssid goes after the command name, as in zezi-vidad seal --ssid", kPsk},
        RefusedCase{"VersionAfterTheCommand", "seal --version", 2,
                    "--version belongs to the tool, not to seal: zezi-vidad --version"},
        // Without a command, or with a word that names none, the help says what there is.
        RefusedCase{.name = "NoCommand", .args = "", .status = 2, .message = "", .help = true},
        RefusedCase{.name = "UnknownCommand",
                    .args = "frob --fleet-key fleet.pub",
                    .status = 2,
                    .message = "unknown command \"frob\"",
                    .help = true},
        RefusedCase{.name = "OptionWithoutACommand",
                    .args = "--fleet-key fleet.pub",
                    .status = 2,
                    .message = "expected a command: keygen, pubkey, seal, page, open, sign, "
                               "verify, trust-list, selftest, apply or status"}),
    testing::caseName);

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
  const auto typed = [this](const std::string& lines, const std::string& delay = "0",
                            const std::string& output = "env.json") {
    return testing::runCommand("cd " + shellQuote(dir_.string()) + " && (sleep " + delay +
                               "; printf '%s' " + shellQuote(lines) + ") | script -qec " +
                               shellQuote(shellQuote(ZEZI_VIDAD_CLI_PATH) +
                                          " seal --fleet-key fleet.pub --ssid IEEE -o " + output) +
                               " /dev/null");
  };
  // An output that cannot be written is reported before anything is asked.
  const CommandResult unwritable = typed("", "0", "absent/env.json");
  EXPECT_EQ(unwritable.exitStatus, 1);
  EXPECT_NE(unwritable.out.find("zezi-vidad: cannot write absent/env.json"), std::string::npos);
  EXPECT_EQ(unwritable.out.find("passphrase"), std::string::npos) << unwritable.out;
  // An entry that is neither is named for what it is not, never shown, and asked again.
  const CommandResult retried = typed("short\npassword\npassword\n", "1");
  EXPECT_EQ(retried.exitStatus, 0) << retried.out;
  EXPECT_NE(retried.out.find("zezi-vidad: expected a passphrase of 8 to 63 printable ASCII "
                             "characters or a PSK of 64 hex characters; try again"),
            std::string::npos)
      << retried.out;
  EXPECT_EQ(retried.out.find("short"), std::string::npos) << retried.out;
  fs::remove(path("env.json"));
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
  void writeBatch(const std::string& text, mode_t mode = 0600,
                  const std::string& name = kBatchFile) const {
    write({{name, text}});
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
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
                  {{"Caf_____Lounge_-a2b868e1.json", {"Caf\xc3\xa9, \"Lounge\"", kPsk}},
                   {"two_lines-f0deb2c7.json", {"two\nlines", kPsk}}}},
        // IEEE 802.11i's vector for the passphrase.
        BatchCase{"SsidHexAndPassphrase",
                  "ssid_hex,psk,passphrase\n49454545,,password\nff00," + kOtherPsk + ",\n",
                  "--jobs 1",
                  {{"IEEE.json", {"IEEE", kPsk}},
                   {"__-bc6faded.json", {std::string("\xff\x00", 2), kOtherPsk}}}},
        BatchCase{"JsonLines",
                  "{\"ssid\":\"Office\",\"psk\":\"" + kPsk +
                      "\"}\n{\"ssid_hex\":\"2e2e\",\"psk\":\"" + kOtherPsk + "\"}\n",
                  "--jobs 2",
                  {{"Office.json", {"Office", kPsk}}, {"_.-b37a252a.json", {"..", kOtherPsk}}}},
        // Names follow the rows' order whatever the number of threads.
        BatchCase{
            "DuplicateNames",
            "ssid,psk\nOffice," + kPsk + "\noffice," + kOtherPsk + "\nOffice," + kThirdPsk + "\n",
            "--jobs 3",
            {{"Office.json", {"Office", kPsk}},
             {"office-2.json", {"office", kOtherPsk}},
             {"Office-3.json", {"Office", kThirdPsk}}}}),
    testing::caseName);

struct BatchRefusal {
  const char* name;
  std::string batch;
  mode_t mode;
  std::string args;
  int status;
  std::string message;
  Files files = {};                    // written before the run
  std::string batchName = kBatchFile;  // where the batch is written
};

class CliBatchRefuses : public CliBatchTest, public ::testing::WithParamInterface<BatchRefusal> {};

TEST_P(CliBatchRefuses, BeforeWritingAnything) {
  makeKeys();
  write(GetParam().files);
  writeBatch(GetParam().batch, GetParam().mode, GetParam().batchName);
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
                     0600, kSealBatch, 1, "b:3: PSK must be 64 hex characters"},
        BatchRefusal{"QuoteNeverClosed", "ssid,psk\n" + kCsvRow + "\"Lab," + kPsk + "\n", 0600,
                     kSealBatch, 1, "b:3: a quoted field is never closed"},
        BatchRefusal{"ReadableByEveryone", "ssid,psk\n" + kCsvRow, 0644, kSealBatch, 1,
                     "b is readable by group or others (chmod 600 it)"},
        BatchRefusal{"ReadableByTheGroup", "ssid,psk\n" + kCsvRow, 0640, kSealBatch, 1,
                     "b is readable by group or others (chmod 600 it)"},
        BatchRefusal{"HeaderOnly", "ssid,psk\n", 0600, kSealBatch, 1, "b: holds no rows"},
        BatchRefusal{"BatchFileIsAFifo",
                     "",
                     0600,
                     kSealBatch,
                     1,
                     "b is not a regular file",
                     {{"b|", ""}},
                     // The FIFO is the batch; the written batch goes elsewhere.
                     "unread"},
        BatchRefusal{"EnvelopeExists",
                     "ssid,psk\nLab," + kPsk + "\n" + kCsvRow,
                     0600,
                     kSealBatch,
                     1,
                     "b:3: out/Office.json exists (use --resume to seal only the envelopes "
                     "missing, or --force "
                     "to replace them)",
                     {{"out/", ""}, {"out/Office.json", "an earlier envelope"}}},
        BatchRefusal{"OutDirIsAFile",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     kSealBatch,
                     1,
                     "out is not a folder",
                     {{"out", "a file"}}},
        // The fleet key is checked once, by the sealer, with seal's messages.
        BatchRefusal{"HexKeyOffTheCurve", "ssid,psk\n" + kCsvRow, 0600,
                     "seal --batch b --out-dir out --fleet-key " + std::string(128, 'f'), 1,
                     "fleet key: not a point of P-256"},
        BatchRefusal{"HexLineFileOffTheCurve",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     "seal --batch b --out-dir out --fleet-key bad.hex",
                     1,
                     "bad.hex: not a point of P-256",
                     {{"bad.hex", std::string(128, 'f') + "\n"}}},
        BatchRefusal{"GarbageKeyFile",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     "seal --batch b --out-dir out --fleet-key g.pem",
                     1,
                     "g.pem: not a PEM public or private key",
                     {{"g.pem", "garbage\n"}}},
        BatchRefusal{"FromStandardInput", "", 0600,
                     "seal --fleet-key fleet.pub --batch - --out-dir out", 2,
                     "--batch needs a file, which is read twice, not standard input"},
        BatchRefusal{"WithSsid", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--ssid x", 2,
                     "--ssid excludes --batch"},
        BatchRefusal{"Signed", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--sign-key s.key", 2,
                     "--sign-key excludes --batch"},
        BatchRefusal{"WithSigningTerms", "ssid,psk\n" + kCsvRow, 0600,
                     kSealBatch + "--valid-for 30d", 2,
                     "--batch excludes --serial-file, --serial and --valid-for"},
        BatchRefusal{"WithoutOutDir", "ssid,psk\n" + kCsvRow, 0600,
                     "seal --fleet-key fleet.pub --batch b", 2, "--batch requires --out-dir"},
        BatchRefusal{"ZeroJobs", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--jobs 0", 2,
                     "--jobs must be a whole number from 1 to 256"},
        BatchRefusal{"TooManyJobs", "ssid,psk\n" + kCsvRow, 0600, kSealBatch + "--jobs 1000", 2,
                     "--jobs must be a whole number from 1 to 256"},
        // Every target is checked before the first is written, --force or not.
        BatchRefusal{"TargetIsAFolderWithForce",
                     "ssid,psk\n" + kCsvRow + "Lab," + kPsk + "\n",
                     0600,
                     kSealBatch + "--force",
                     1,
                     "b:3: cannot write out/Lab.json: is a directory",
                     {{"out/", ""}, {"out/Lab.json/", ""}}},
        // No envelope replaces an input, not even with --force.
        BatchRefusal{"EnvelopeWouldReplaceTheBatchFile",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     "seal --fleet-key fleet.pub --batch out/Office.json --out-dir out --force",
                     2,
                     "out/Office.json:2: the envelope out/Office.json would replace the --batch "
                     "file",
                     {{"out/", ""}},
                     "out/Office.json"},
        BatchRefusal{"EnvelopeWouldReplaceTheFleetKey",
                     "ssid,psk\n" + kCsvRow,
                     0600,
                     "seal --fleet-key out/Office.json --batch b --out-dir out --force",
                     2,
                     "b:2: the envelope out/Office.json would replace the --fleet-key file",
                     {{"out/", ""}, {"out/Office.json", "{raw}\n"}}}),
    testing::caseName);

TEST_F(CliBatchTest, ForceReplacesEnvelopesThatExist) {
  makeKeys();
  writeBatch("ssid,psk\n" + kCsvRow);
  ASSERT_EQ(tool(kSealBatch).exitStatus, 0);
  const std::string first = read("out/Office.json");
  ASSERT_EQ(tool(kSealBatch + "--force").exitStatus, 0);
  EXPECT_NE(read("out/Office.json"), first);
  EXPECT_EQ(opened().size(), 1U);
}

// A second run keeps the whole envelopes of the first with --resume and seals the rest;
// --list names each row's file; the folder is made with its parents.
TEST_F(CliBatchTest, ResumeSealsOnlyTheEnvelopesMissing) {
  makeKeys();
  writeBatch("ssid,psk\n" + kCsvRow);
  const CommandResult one =
      tool("seal --fleet-key fleet.pub --batch b --out-dir deep/er --jobs 1 --list");
  ASSERT_EQ(one.exitStatus, 0) << one.err;
  EXPECT_TRUE(std::regex_match(
      one.out, std::regex("b:2\tdeep/er/Office\\.json\nsealed 1 envelope into deep/er in "
                          "[0-9.]+ s with 1 job\n")))
      << one.out;

  writeBatch("ssid,psk\n" + kCsvRow + "Lab," + kOtherPsk + "\n");
  ASSERT_EQ(tool(kSealBatch).exitStatus, 0);
  const std::string kept = read("out/Office.json");
  fs::remove(path("out/Lab.json"));
  const CommandResult resumed = tool(kSealBatch + "--resume --list --jobs 1");
  ASSERT_EQ(resumed.exitStatus, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("b:2\tout/Office.json\n"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("b:3\tout/Lab.json\n"), std::string::npos) << resumed.out;
  EXPECT_NE(resumed.out.find("sealed 1 envelope into out in "), std::string::npos);
  EXPECT_NE(resumed.out.find(" with 1 job, kept 1 whole from before\n"), std::string::npos);
  EXPECT_EQ(read("out/Office.json"), kept);
  EXPECT_EQ(opened().size(), 2U);

  // A file that is no whole envelope is kept only by --force's replacing it.
  write({{"out/Office.json", kept.substr(0, kept.size() / 2)}});
  expectRefused(kSealBatch + "--resume", "", 1,
                "b:2: out/Office.json is not a whole envelope (use --force to replace it)");
  ASSERT_EQ(tool(kSealBatch + "--resume --force").exitStatus, 0);
  EXPECT_EQ(opened().size(), 2U);
}

// The FUSE driver of FAT breaks its folders when files are renamed or removed, so the
// envelopes are written there under their own names: 200 of them, with names long enough
// to cross the folder's cluster boundaries.
TEST_F(CliBatchTest, TwoHundredRowsOntoFatLeaveItsFileSystemSound) {
  testing::FatDrive drive(dir_);
  if (!drive.mounted()) {
    GTEST_SKIP() << drive.skipReason();
  }
  makeKeys();
  constexpr int kRows = 200;
  std::string batch = "ssid,psk\n";
  for (int i = 0; i < kRows; ++i) {
    batch += "a-site-of-the-fleet-" + std::to_string(i) + "," + kPsk + "\n";
  }
  writeBatch(batch);
  const std::string seal = "seal --fleet-key fleet.pub --batch b --out-dir drive/sites";
  const CommandResult sealed = tool(seal);
  ASSERT_EQ(sealed.exitStatus, 0) << sealed.err;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(drive.path() / "sites")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kRows));
  EXPECT_TRUE(names.contains("a-site-of-the-fleet-199.json"));
  const CommandResult checked = drive.unmountAndCheck();
  EXPECT_TRUE(std::regex_match(
      checked.out, std::regex("fsck\\.fat [^\n]*\n[^\n]*: \\d+ files, \\d+/\\d+ clusters\n")))
      << checked.out;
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
  for (const std::string command :
       {"", "keygen", "pubkey", "seal", "sign", "verify", "trust-list", "open", "selftest"}) {
    const CommandResult help = tool(command + " --help");
    EXPECT_EQ(help.exitStatus, 0) << command;
    EXPECT_NE(help.out.find("Example:\n  zezi-vidad " + command), std::string::npos) << command;
    EXPECT_EQ(help.err, "");
    for (const char* cli11Word :
         {"REQUIRED", "TEXT", "UINT", "Needs:", "Excludes:", "Print this"}) {
      EXPECT_EQ(help.out.find(cli11Word), std::string::npos) << command << ": " << cli11Word;
    }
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
    const std::string signer = "signer 04" + rawKey_ + "\n";
    makeKeys("next.key", "next.pub");
    const std::string next = "signer 04" + rawKey_ + "\n";
    // The device's trust list file, and one naming the same keys the other way round.
    const std::string head =
        "tolvane-wifi-drive-trust/v1\nversion 1\nserial-floor 0\n"
        "time-floor 1700000000\n";
    write({{"psk", kPsk},
           {"device.trust", head + signer + next},
           {"swapped.trust", head + next + signer}});
    const CommandResult sealed =
        tool(kSealSigned +
             "-o wifi.json --sign-key signer.key --serial-file signer.serial --init-serial");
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
  ASSERT_EQ(state.size(), kReplayRecordSize);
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

TEST_F(CliSigned, TrustListFileIsTheDevicesListInOrder) {
  const std::string openListed =
      "open --private fleet.key --state listed.state --envelope wifi.json --trust-list ";
  const CommandResult opened = tool(openListed + "device.trust");
  ASSERT_EQ(opened.exitStatus, 0) << opened.err;
  const CommandResult verified = tool(
      "verify --trust-list device.trust --fleet-key fleet.pub --envelope wifi.json "
      "--state listed.state");
  EXPECT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_NE(verified.out.find(R"("key_index": 0, "serial": 2)"), std::string::npos);
  // The same keys in another order under the same version are another list.
  const std::string state = read("listed.state");
  expectRefused(openListed + "swapped.trust", "", 1,
                "cannot open the envelope: trust list differs from the one the replay state "
                "was written under");
  EXPECT_EQ(read("listed.state"), state);
}

// The list made from the public keys is the one written by hand, byte for byte, and says
// where a successor stands, which its signer alone cannot.
TEST_F(CliSigned, TrustListIsMadeFromPublicKeysAlone) {
  const std::string make =
      "trust-list --signer signer.pub --signer next.pub --fleet-key fleet.pub --version 1 "
      "--serial-floor 0 ";
  const CommandResult made = tool(make + "--time-floor 1700000000 -o made.trust");
  ASSERT_EQ(made.exitStatus, 0) << made.err;
  EXPECT_EQ(made.out, "");
  EXPECT_EQ(read("made.trust"), read("device.trust"));
  EXPECT_EQ(modeOf("made.trust"), 0644U);
  EXPECT_EQ(tool(make + "--time-floor 2023-11-14T22:13:20Z").out, read("device.trust"));
  const CommandResult signedByNext = tool(
      "sign --key next.key --fleet-key fleet.pub --envelope wifi.json --serial 1 --valid-for "
      "1d --force");
  ASSERT_EQ(signedByNext.exitStatus, 0) << signedByNext.err;
  EXPECT_EQ(signedByNext.out.find("key_index"), std::string::npos) << signedByNext.out;
  const CommandResult verified =
      tool("verify --trust-list made.trust --fleet-key fleet.pub --envelope wifi.json");
  ASSERT_EQ(verified.exitStatus, 0) << verified.err;
  EXPECT_NE(verified.out.find(R"("key_index": 1, "serial": 1)"), std::string::npos);
  EXPECT_EQ(verified.out.substr(0, 79), signedByNext.out.substr(0, 79));
}

TEST_F(CliSigned, TrustListShowSaysTheListInWords) {
  const auto idOf = [this](const std::string& publicKey) {
    const std::string raw = tool("pubkey --public " + publicKey).out.substr(0, 128);
    return testing::runCommand(
               "python3 -c 'import hashlib, sys; "
               "print(hashlib.sha256(bytes.fromhex(sys.argv[1])).hexdigest())' 04" +
               raw)
        .out;
  };
  const CommandResult shown = tool("trust-list --show device.trust --fleet-key fleet.pub");
  ASSERT_EQ(shown.exitStatus, 0) << shown.err;
  EXPECT_EQ(shown.out,
            "version 1\nserial floor 0 (signer 0's serials up to it count as used)\n"
            "time floor 2023-11-14T22:13:20Z (1700000000)\nsigner 0 " +
                idOf("signer.pub").substr(0, 64) + " (current)\nsigner 1 " +
                idOf("next.pub").substr(0, 64) + " (successor)\nfleet " + idOf("fleet.pub"));
}

// A raised version starts every device's replay state afresh from the new serial floor:
// below the signer's last serial, the device takes its older envelopes again.
TEST_F(CliSigned, RaisedTrustListVersionReopensReplayOnlyWhenSaidSo) {
  const std::string make =
      "trust-list --signer signer.pub --signer next.pub --fleet-key fleet.pub "
      "--time-floor 1700000000 -o rotated.trust ";
  ASSERT_EQ(tool(make + "--version 1 --serial-floor-from signer.serial").exitStatus, 0);
  EXPECT_NE(read("rotated.trust").find("\nserial-floor 2\n"), std::string::npos);
  expectRefused(make + "--version 2 --serial-floor 0 --force", "", 1,
                "serial floor 0 is below 2, rotated.trust's floor for the same first signer: "
                "version 2 starts a fresh replay state on the device, which would accept that "
                "signer's older envelopes again (take the floor from its serial file with "
                "--serial-floor-from, or give --allow-replay-reopen)");
  // The same from --previous, with the new list written elsewhere.
  expectRefused(
      "trust-list --signer signer.pub --fleet-key fleet.pub --time-floor 1700000000 "
      "--version 2 --serial-floor 1 --previous rotated.trust",
      "", 1,
      "serial floor 1 is below 2, rotated.trust's floor for the same first signer: "
      "version 2 starts a fresh replay state on the device, which would accept that "
      "signer's older envelopes again (take the floor from its serial file with "
      "--serial-floor-from, or give --allow-replay-reopen)");
  const std::string openOld =
      "open --private fleet.key --envelope old.json --trust-list rotated.trust --state ";
  ASSERT_EQ(tool(make + "--version 2 --serial-floor 0 --force --allow-replay-reopen").exitStatus,
            0);
  EXPECT_EQ(tool(openOld + "reopened.state").exitStatus, 0);
  ASSERT_EQ(tool(make + "--version 3 --serial-floor-from signer.serial --force").exitStatus, 0);
  const CommandResult replayed = tool(openOld + "kept.state");
  EXPECT_EQ(replayed.exitStatus, 1);
  EXPECT_EQ(replayed.err,
            "zezi-vidad: cannot open the envelope: signature serial is older than the last "
            "accepted\n");
  EXPECT_FALSE(fs::exists(path("kept.state")));
}

TEST_F(Cli, ConcurrentSignersNeverShareASerial) {
  makeKeys();
  makeKeys("signer.key", "signer.pub");
  write({{"signer.serial", "0\n"}});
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

const std::string kSign = "sign --key signer.key --fleet-key fleet.pub --envelope wifi.json ";
const std::string kVerify = "verify --trust signer.pub --fleet-key fleet.pub ";
const std::string kOpenTrusting = "open --private fleet.key --trust signer.pub ";
const std::string kTrustList =
    "trust-list --fleet-key fleet.pub --serial-floor 0 --time-floor 1700000000 -o new.trust ";

// Ten devices' worth of envelopes, all signed with serial 5, opened at once against one
// state that does not exist yet: the state is locked from reading to saving, so exactly
// one is accepted and the others are the reuse of its serial.
TEST_F(CliSigned, ConcurrentOpensAcceptOneEnvelopeOfASerial) {
  constexpr int kOpens = 10;
  const std::string tool = shellQuote(ZEZI_VIDAD_CLI_PATH);
  const std::string runs = "$(seq " + std::to_string(kOpens) + ")";
  ASSERT_EQ(testing::runCommand("cd " + shellQuote(dir_.string()) + " && for i in " + runs +
                                "; do " + tool + " " + kSealSigned +
                                "-o e$i.json --sign-key signer.key --serial 5 >/dev/null || "
                                "exit 1; done")
                .exitStatus,
            0);
  ASSERT_EQ(testing::runCommand("cd " + shellQuote(dir_.string()) + " && for i in " + runs +
                                "; do (timeout 60 " + tool +
                                " open --private fleet.key --trust signer.pub --state new.state "
                                "--envelope e$i.json >out$i 2>err$i; echo $? >status$i) & "
                                "done; wait")
                .exitStatus,
            0);
  int accepted = 0;
  for (int i = 1; i <= kOpens; ++i) {
    const std::string n = std::to_string(i);
    if (read("status" + n) == "0\n") {
      ++accepted;
      continue;
    }
    EXPECT_EQ(read("status" + n), "1\n");
    // The same serial makes them one set, which holds one network of each SSID.
    EXPECT_EQ(read("err" + n),
              "zezi-vidad: cannot open the envelope: the set already holds this SSID from "
              "another envelope\n");
  }
  EXPECT_EQ(accepted, 1);
}

// The state is read only under its lock: an open or an apply that waits for the lock (seen
// waiting in /proc/locks, not guessed by a delay) reads the state its holder leaves, here one
// that accepted serial 6, and so refuses serial 5, which it would accept from the state it
// found before the lock (or without taking it).
TEST_F(CliSigned, OpenAndApplyReadTheStateOnlyUnderItsLock) {
  const std::string tool = shellQuote(ZEZI_VIDAD_CLI_PATH);
  const std::string older = "signature serial is older than the last accepted\n";
  const std::pair<std::string, std::string> cases[] = {
      {"open --private fleet.key --trust signer.pub --envelope ",
       "zezi-vidad: cannot open the envelope: " + older},
      {"apply --private fleet.key --trust signer.pub --stack networkmanager --config-dir conf "
       "--envelope ",
       "zezi-vidad: e5.json: refused: cannot open the envelope: " + older},
  };
  ASSERT_EQ(
      testing::runCommand("cd " + shellQuote(dir_.string()) + " && mkdir -p conf && " +
                          "for n in 5 6; do " + tool + " " + kSealSigned +
                          "-o e$n.json --sign-key signer.key --serial $n >/dev/null || "
                          "exit 1; done && " +
                          tool + " " + cases[0].first + "e6.json --state six.state >/dev/null 2>&1")
          .exitStatus,
      0);
  for (const auto& [command, refusal] : cases) {
    for (const char* name : {"held.state", "held.state.lock", "locked", "waited", "status"}) {
      fs::remove(path(name));
    }
    const CommandResult run = testing::runCommand(
        "set -e; cd " + shellQuote(dir_.string()) + "\n" +
        ": >held.state.lock\n"
        "inode=$(stat -c %i held.state.lock)\n"
        "flock held.state.lock sh -c 'touch locked; until [ -e waited ]; do sleep 0.05; done; "
        "cp six.state held.state' &\n"
        "until [ -e locked ]; do sleep 0.05; done\n"
        "(set +e; " +
        tool + " " + command +
        "e5.json --state held.state >out 2>err; echo $? >status) &\n"
        // Bounded: a command that never waits for the lock is caught by its result.
        "for i in $(seq 400); do grep -q -- \"-> FLOCK .*:$inode \" /proc/locks && break; "
        "sleep 0.05; done\n"
        "touch waited\n"
        "wait\n");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(read("status"), "1\n") << command << read("err");
    EXPECT_EQ(read("err"), refusal) << command;
  }
}

// A counter or a state kept elsewhere through a symlink is replaced where the link leads,
// and the link stays; a second hard link is refused, since replacing the file would part
// the two names.
TEST_F(CliSigned, CounterAndStateAreReplacedWhereTheirSymlinkLeads) {
  fs::create_directory(path("keep"));
  for (const char* name : {"signer.serial", "device.state"}) {
    fs::rename(path(name), path(std::string("keep/") + name));
    fs::create_symlink(std::string("keep/") + name, path(name));
  }
  ASSERT_EQ(tool(kSignAgain).exitStatus, 0);
  const CommandResult signedAgain =
      tool(kSign + "--serial-file keep/signer.serial --valid-for 1d --force");
  ASSERT_EQ(signedAgain.exitStatus, 0) << signedAgain.err;
  EXPECT_NE(signedAgain.out.find("\"serial\": 4,"), std::string::npos) << signedAgain.out;
  EXPECT_EQ(read("keep/signer.serial"), "4\n");
  const std::string state = read("keep/device.state");
  ASSERT_EQ(tool(kOpenSigned + "--envelope wifi.json").exitStatus, 0);
  EXPECT_NE(read("keep/device.state"), state);
  for (const char* name : {"signer.serial", "device.state"}) {
    EXPECT_TRUE(fs::is_symlink(path(name))) << name;
    EXPECT_EQ(read(name), read(std::string("keep/") + name)) << name;
  }
  fs::create_hard_link(path("keep/signer.serial"), path("copy.serial"));
  fs::create_hard_link(path("keep/device.state"), path("copy.state"));
  expectRefused(kSign + "--serial-file copy.serial --valid-for 1d --force", "", 1,
                "the serial file copy.serial has more than one hard link");
  expectRefused(kSign + "--serial-file signer.serial --valid-for 1d --force", "", 1,
                "the serial file signer.serial has more than one hard link");
  expectRefused(kOpenSigned + "--envelope wifi.json", "", 1,
                "the replay state file has more than one hard link");
}

// A run ended by SIGTERM or SIGHUP at any moment, saving the state too, leaves the state
// before or after the run and nothing else beside it.
TEST_F(CliSigned, StoppedOpensLeaveNoTemporaryState) {
  constexpr int kRuns = 40;
  constexpr double kStepSeconds = 0.0005;
  // The names in the folder, the new state and its lock left aside.
  const auto names = [this] {
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.insert(entry.path().filename().string());
    }
    found.erase("new.state");
    found.erase("new.state.lock");
    return found;
  };
  const std::set<std::string> before = names();
  for (const std::string signal : {"TERM", "HUP"}) {
    for (int run = 0; run < kRuns; ++run) {
      fs::remove(path("new.state"));
      const std::string delay = std::to_string(run * kStepSeconds);
      static_cast<void>(testing::runCommand(
          "cd " + shellQuote(dir_.string()) + " && { " + shellQuote(ZEZI_VIDAD_CLI_PATH) +
          " open --private fleet.key --trust signer.pub --state new.state --envelope wifi.json "
          "</dev/null >/dev/null & sleep " +
          delay + "; kill -" + signal + " $! 2>/dev/null; wait; }"));
      EXPECT_EQ(names(), before) << signal << " after " << delay;
    }
  }
}

// " --envelope eN.json" for N from 1 to `count`.
std::string envelopeArgs(int count) {
  std::string args;
  for (int i = 1; i <= count; ++i) {
    args += " --envelope e" + std::to_string(i) + ".json";
  }
  return args;
}

// Envelopes signed together: one serial and one set of times, the counter moved by one, and
// each signature file the one of its own envelope.
class CliSignedSet : public CliSigned, public ::testing::WithParamInterface<int> {};

TEST_P(CliSignedSet, SharesOneSerialAndEachSignatureFitsItsEnvelope) {
  for (int i = 1; i <= GetParam(); ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(
        tool("seal --fleet-key fleet.pub --ssid Net" + n + " --psk-file psk -o e" + n + ".json")
            .exitStatus,
        0);
  }
  const CommandResult signedSet =
      tool("sign --key signer.key --fleet-key fleet.pub" + envelopeArgs(GetParam()) +
           " --serial-file signer.serial --valid-for 1d");
  ASSERT_EQ(signedSet.exitStatus, 0) << signedSet.err;
  EXPECT_EQ(read("signer.serial"), "3\n");
  const std::string first = signedSet.out.substr(0, signedSet.out.find('\n') + 1);
  EXPECT_NE(first.find("\"serial\": 3,"), std::string::npos) << first;
  std::string verified;
  std::string repeated;
  for (int i = 1; i <= GetParam(); ++i) {
    const CommandResult one = tool(kVerify + "--envelope e" + std::to_string(i) + ".json");
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    // verify, given the trust, says where the signer stands; sign alone cannot.
    verified += std::regex_replace(one.out, std::regex(R"(, "key_index": 0)"), "");
    repeated += first;
  }
  EXPECT_EQ(signedSet.out, verified);
  EXPECT_EQ(signedSet.out, repeated);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CliSignedSet, ::testing::Values(2, 16));

class CliSignedRefuses : public CliSigned, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CliSignedRefuses, WithOneLineAndNoFileChanged) {
  write({{GetParam().fileName, GetParam().fileText}});
  expectRefused(GetParam().args, GetParam().input, GetParam().status, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, CliSignedRefuses,
    ::testing::Values(
        RefusedCase{"SignWithoutSerial", kSign + "--valid-for 1d --force", 2,
                    "give --serial-file or --serial"},
        RefusedCase{"SignWithBothSerials",
                    kSign + "--serial-file signer.serial --serial 9 --valid-for 1d --force", 2,
                    "--serial-file excludes --serial"},
        RefusedCase{"SignSerialZero", kSign + "--serial 0 --valid-for 1d --force", 2,
                    "--serial must be a whole number from 1 to 18446744073709551615"},
        RefusedCase{"SignValidForWithoutUnit", kSign + "--serial 9 --valid-for 30 --force", 2,
                    "--valid-for must be a whole number of s, m, h, d or w up to 3650d"},
        RefusedCase{"SignEnvelopeFromStdin",
                    "sign --key signer.key --fleet-key fleet.pub --envelope - --serial 9 "
                    "--valid-for 1d",
                    2, "--envelope must name a file: the signature file goes beside it", "{}"},
        RefusedCase{"SignatureFileExists", kSign + "--serial-file signer.serial --valid-for 1d", 1,
                    "wifi.json.sig exists (use --force to replace it)"},
        RefusedCase{"SignWithTheFleetKey",
                    "sign --key fleet.key --fleet-key fleet.pub --envelope wifi.json "
                    "--serial-file signer.serial --valid-for 1d --force",
                    1, "signer key is the fleet key"},
        RefusedCase{"SignMissingEnvelope",
                    "sign --key signer.key --fleet-key fleet.pub --envelope gone.json "
                    "--serial-file signer.serial --valid-for 1d",
                    1, "cannot read gone.json: no such file or directory"},
        RefusedCase{
            "SerialFileNotACounter", kSign + "--serial-file bad.serial --valid-for 1d --force", 1,
            "the serial file bad.serial does not hold a serial", "", "bad.serial", "seven\n"},
        RefusedCase{"SerialFileExhausted",
                    kSign + "--serial-file full.serial --valid-for 1d --force", 1,
                    "the serial file full.serial has no serial left", "", "full.serial",
                    "18446744073709551615\n"},
        RefusedCase{"SerialFileMissing", kSign + "--serial-file typo.serial --valid-for 1d --force",
                    1, "the serial file typo.serial does not exist (create it with --init-serial)"},
        RefusedCase{"SealWithASerialFileMissing",
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk -o new.json --sign-key "
                    "signer.key --serial-file typo.serial --valid-for 1d",
                    1, "the serial file typo.serial does not exist (create it with --init-serial)"},
        RefusedCase{"InitSerialOverACounter",
                    kSign + "--serial-file signer.serial --init-serial --valid-for 1d --force", 1,
                    "the serial file signer.serial exists (leave out --init-serial)"},
        RefusedCase{"InitSerialWithoutASerialFile",
                    kSign + "--serial 9 --init-serial --valid-for 1d --force", 2,
                    "--init-serial goes with --serial-file"},
        RefusedCase{"SerialFileIsAFifo", kSign + "--serial-file pipe.serial --valid-for 1d --force",
                    1, "the serial file pipe.serial is not a regular file", "", "pipe.serial|"},
        RefusedCase{
            "SignTheSameEnvelopeTwice",
            kSign + "--envelope wifi.json --serial-file signer.serial --valid-for 1d --force", 2,
            "--envelope names wifi.json twice"},
        RefusedCase{"SignOneEnvelopeUnderTwoNames",
                    kSign + "--envelope ./wifi.json --serial 9 --valid-for 1d --force", 2,
                    "--envelope names one file twice: wifi.json and ./wifi.json"},
        RefusedCase{"SignAnEnvelopeAndItsSignatureFile",
                    kSign + "--envelope wifi.json.sig --serial 9 --valid-for 1d --force", 2,
                    "--envelope names wifi.json.sig, the signature file of wifi.json"},
        RefusedCase{"SignMoreThanASet",
                    "sign --key signer.key --fleet-key fleet.pub" + envelopeArgs(17) +
                        " --serial-file signer.serial --valid-for 1d",
                    2,
                    "--envelope is given 17 times: a set holds at most 16 envelopes, and a "
                    "device refuses the rest"},
        RefusedCase{"SignASetWhoseSecondSignatureFileExists",
                    "sign --key signer.key --fleet-key fleet.pub --envelope new.json --envelope "
                    "wifi.json --serial-file signer.serial --valid-for 1d",
                    1, "wifi.json.sig exists (use --force to replace it)", "", "new.json", "{}"},
        RefusedCase{
            "SignASetWhoseSecondEnvelopeIsMissing",
            kSign + "--envelope gone.json --serial-file signer.serial --valid-for 1d --force", 1,
            "cannot read gone.json: no such file or directory"},
        RefusedCase{"SignEnvelopeIsAFifo",
                    "sign --key signer.key --fleet-key fleet.pub --envelope pipe.json --serial 9 "
                    "--valid-for 1d",
                    1, "pipe.json is not a regular file", "", "pipe.json|"},
        RefusedCase{"VerifySignatureFileIsAFifo", kVerify + "--envelope old.json", 1,
                    "old.json.sig is not a regular file", "", "old.json.sig|"},
        RefusedCase{"VerifyTrustFileIsAFifo",
                    "verify --trust pipe.pub --fleet-key fleet.pub --envelope wifi.json", 1,
                    "pipe.pub is not a regular file", "", "pipe.pub|"},
        RefusedCase{"VerifyStateIsAFifo", kVerify + "--envelope wifi.json --state pipe.state", 1,
                    "cannot verify the envelope: replay state is unreadable", "", "pipe.state|"},
        RefusedCase{"OpenStateIsAFifo", kOpenTrusting + "--state pipe.state --envelope wifi.json",
                    1, "the replay state file is not a regular file", "", "pipe.state|"},
        RefusedCase{"OpenSignatureFileIsAFifo",
                    kOpenTrusting + "--state device.state --envelope old.json", 1,
                    "old.json.sig is not a regular file", "", "old.json.sig|"},
        RefusedCase{"SealSignedToStandardOutput",
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk --sign-key signer.key "
                    "--serial 9 --valid-for 1d",
                    2, "--sign-key needs -o: the signature file goes beside the envelope"},
        RefusedCase{"SealSigningOptionsWithoutAKey",
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk -o new.json --serial 9", 2,
                    "--serial-file, --serial and --valid-for go with --sign-key"},
        RefusedCase{"SealSignedWhenOnlyTheSignatureFileExists",
                    "seal --fleet-key fleet.pub --ssid x --psk-file psk -o new.json --sign-key "
                    "signer.key --serial-file signer.serial --valid-for 1d",
                    1, "new.json.sig exists (use --force to replace it)", "", "new.json.sig",
                    "stale"},
        RefusedCase{"VerifyByASuccessorOnly",
                    "verify --trust next.pub --fleet-key fleet.pub --envelope wifi.json", 1,
                    "cannot verify the envelope: signature is by an unknown signer"},
        RefusedCase{"VerifyTrustingAPrivateKey",
                    "verify --trust signer.key --fleet-key fleet.pub --envelope wifi.json", 1,
                    "signer.key holds a private key: give --trust the public key file (the .pub "
                    "that keygen wrote with --public)"},
        RefusedCase{"VerifyWithoutSignatureFile", kVerify + "--envelope bare.json", 1,
                    "cannot verify the envelope: signature file is missing", "", "bare.json", "{}"},
        RefusedCase{"VerifyAgainstADamagedState",
                    kVerify + "--envelope wifi.json --state bad.state", 1,
                    "cannot verify the envelope: replay state is unreadable", "", "bad.state",
                    std::string(96, 'x')},
        RefusedCase{"OpenReplaysAnOlderEnvelope",
                    kOpenTrusting + "--trust next.pub --state device.state "
                                    "--envelope old.json",
                    1,
                    "cannot open the envelope: signature serial is older than the last accepted"},
        RefusedCase{"OpenWhenTheStateCannotBeSaved",
                    kOpenTrusting + "--state missing/device.state --envelope wifi.json", 1,
                    "cannot create the replay state lock file missing/device.state.lock: no "
                    "such file or directory"},
        RefusedCase{"OpenTrustingWithoutState", kOpenTrusting + "--envelope wifi.json", 2,
                    "--trust and --trust-list need --state, the device's replay state file"},
        RefusedCase{"OpenStateWithoutTrust",
                    "open --private fleet.key --envelope wifi.json --state device.state", 2,
                    "--state, --policy and --now go with --trust or --trust-list"},
        RefusedCase{"OpenTrustAndTrustList",
                    kOpenTrusting + "--trust-list device.trust --state device.state "
                                    "--envelope wifi.json",
                    2, "--trust excludes --trust-list"},
        RefusedCase{"VerifyWithoutTrust", "verify --fleet-key fleet.pub --envelope wifi.json", 2,
                    "verify needs --trust or --trust-list"},
        RefusedCase{"TrustListFileWithCrLf",
                    "verify --trust-list crlf.trust --fleet-key fleet.pub --envelope wifi.json", 1,
                    "cannot use the trust list file: trust list file has CR line endings: use LF "
                    "alone",
                    "", "crlf.trust", "tolvane-wifi-drive-trust/v1\r\n"},
        RefusedCase{"TrustListSignerMissing", kTrustList + "--signer gone.pub --version 1", 1,
                    "cannot read gone.pub: no such file or directory"},
        RefusedCase{"TrustListPrivateKeyAsSigner", kTrustList + "--signer signer.key --version 1",
                    1,
                    "signer.key holds a private key: give --signer the public key file (the .pub "
                    "that keygen wrote with --public)"},
        RefusedCase{"TrustListFleetKeyAsSigner", kTrustList + "--signer fleet.pub --version 1", 1,
                    "cannot make the trust list: trust list signer key is the fleet key"},
        RefusedCase{"TrustListVersionNotANumber", kTrustList + "--signer signer.pub --version v2",
                    2, "--version must be a whole number from 0 to 18446744073709551615"},
        RefusedCase{"TrustListWithoutVersion", kTrustList + "--signer signer.pub", 2,
                    "trust-list needs --version"},
        RefusedCase{"TrustListWithoutSerialFloor",
                    "trust-list --signer signer.pub --fleet-key fleet.pub --version 1", 2,
                    "trust-list needs --serial-floor or --serial-floor-from"},
        RefusedCase{"TrustListTimeFloorInLocalTime",
                    kTrustList + "--signer signer.pub --version 1 --time-floor 2027-01-15T08:00:00",
                    2,
                    "--time-floor must be RFC 3339 in UTC (2027-01-15T08:00:00Z) or Unix seconds"},
        RefusedCase{"TrustListSerialFileMissing",
                    "trust-list --signer signer.pub --fleet-key fleet.pub --version 1 "
                    "--serial-floor-from typo.serial -o new.trust",
                    1, "the serial file typo.serial does not exist"},
        RefusedCase{"TrustListOverAListWithoutForce",
                    "trust-list --signer signer.pub --fleet-key fleet.pub --version 2 "
                    "--serial-floor 0 -o device.trust",
                    1, "device.trust exists (use --force to replace it)"},
        RefusedCase{"TrustListBelowThePreviousVersion",
                    kTrustList + "--signer signer.pub --version 0 --previous device.trust", 1,
                    "--version 0 is below device.trust's version 1: a device holding that list "
                    "refuses every envelope under this one"},
        RefusedCase{"TrustListChangedUnderTheSameVersion",
                    kTrustList + "--signer next.pub --version 1 --previous device.trust", 1,
                    "the list differs from device.trust under the same version 1: raise "
                    "--version, as a device refuses a changed list of the same version"},
        RefusedCase{"TrustListPreviousNotAList",
                    kTrustList + "--signer signer.pub --version 2 --previous crlf.trust", 1,
                    "cannot read the list this one replaces: crlf.trust: trust list file has CR "
                    "line endings: use LF alone",
                    "", "crlf.trust", "tolvane-wifi-drive-trust/v1\r\n"},
        RefusedCase{"TrustListShowWithWritingOptions",
                    "trust-list --show device.trust --fleet-key fleet.pub --version 2", 2,
                    "--show takes --fleet-key alone"},
        RefusedCase{"TrustListShowMissingFile",
                    "trust-list --show gone.trust --fleet-key fleet.pub", 1,
                    "cannot read gone.trust: no such file or directory"},
        RefusedCase{"PubkeyOfAPrivateKeyAsPublic", "pubkey --public signer.key", 1,
                    "signer.key holds a private key: give --public the public key file (the .pub "
                    "that keygen wrote with --public)"},
        RefusedCase{"PubkeyWithoutAKey", "pubkey", 2, "pubkey needs --private or --public"},
        RefusedCase{"OpenUnknownPolicy",
                    kOpenTrusting + "--state device.state --envelope wifi.json --policy sometimes",
                    2, "--policy must be required or transition"}),
    testing::caseName);

// apply, the device's command: the drive holds wifi.json, signed with serial 2.
class CliApplyBase : public CliSigned {
 protected:
  void SetUp() override {
    CliSigned::SetUp();
    write({{"drive/", ""}, {"conf/", ""}, {"conf/unrelated", "kept\n"}});
    putOnDrive("wifi.json");
  }
  // The envelope `name` and its signature file, on the drive as wifi.json alone.
  void putOnDrive(const std::string& name) const {
    fs::remove_all(path("drive"));
    write({{"drive/", ""},
           {"drive/wifi.json", read(name)},
           {"drive/wifi.json.sig", read(name + ".sig")}});
  }
  // Seals and signs the next serial of wifi.json with `psk`.
  void sealNext(const std::string& psk) const {
    write({{"psk", psk}});
    ASSERT_EQ(tool(kSealSigned + "-o wifi.json --force --sign-key signer.key --serial-file "
                                 "signer.serial")
                  .exitStatus,
              0);
  }
  // The files in the folder `name`.
  [[nodiscard]] Files folder(const std::string& name) const {
    Files files;
    for (const auto& [file, text] : snapshot()) {
      if (file.starts_with(name + "/") && file != name + "/") {
        files[file] = text;
      }
    }
    return files;
  }

  // Seals a network for each SSID, each with a PSK of its own, signs them together with the
  // next serial and puts them alone on the drive as <SSID>.json.
  void putSetOnDrive(const std::vector<std::string>& ssids) const {
    fs::remove_all(path("drive"));
    write({{"drive/", ""}});
    std::string envelopes;
    for (const std::string& ssid : ssids) {
      write({{"psk", pskOf(ssid)}});
      ASSERT_EQ(tool("seal --fleet-key fleet.pub --ssid " + ssid + " --psk-file psk -o drive/" +
                     ssid + ".json")
                    .exitStatus,
                0);
      envelopes += " --envelope drive/" + ssid + ".json";
    }
    const CommandResult signedSet = tool("sign --key signer.key --fleet-key fleet.pub" + envelopes +
                                         " --serial-file signer.serial --valid-for 1d");
    ASSERT_EQ(signedSet.exitStatus, 0) << signedSet.err;
  }
  // A PSK that names its network, so that finding it finds the network.
  static std::string pskOf(const std::string& ssid) {
    std::string psk = hexEncode(textToBytes(ssid));
    return psk + std::string(64 - psk.size(), 'f');
  }
  // Whether the stack's configuration holds the network of `ssid`.
  [[nodiscard]] bool holds(const std::string& ssid) const {
    const Files files = folder("conf");
    return std::any_of(files.begin(), files.end(), [&](const auto& file) {
      return file.second.find(pskOf(ssid)) != std::string::npos;
    });
  }
  // Each line of `text` as JSON.
  static std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
  }
  // A trust list of a higher version that holds the successor alone.
  void writeRevokingList() const {
    const std::string list = read("device.trust");
    write({{"revoked.trust",
            "tolvane-wifi-drive-trust/v1\nversion 2\nserial-floor 0\n"
            "time-floor 1700000000\n" +
                list.substr(list.rfind("signer "))}});
  }

  static inline const std::string kApply =
      "apply --private fleet.key --trust signer.pub --trust next.pub --state apply.state ";
  static inline const std::string kOtherPsk =
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
};

struct ApplyStack {
  const char* name;
  std::string options;         // --stack and where it is written
  std::string config;          // the file the network goes in
  std::string before;          // its lines before the first run, kept
  std::string rewritten = {};  // what the stack may rewrite the file to, with the same meaning
};

class CliApply : public CliApplyBase, public ::testing::WithParamInterface<ApplyStack> {};

// The file the network of `ssid` goes in: one per SSID, or the one wpa_supplicant file.
std::string stackFileOf(const ApplyStack& c, const std::string& ssid) {
  std::string file = c.config;
  const std::size_t at = file.find("Office");
  return at == std::string::npos ? file : file.replace(at, 6, ssid);
}

TEST_P(CliApply, AppliesOnceReplacesWithNewerAndRefusesOlder) {
  const ApplyStack& c = GetParam();
  const std::string run = kApply + "--source drive " + c.options;
  if (!c.before.empty()) {
    write({{c.config, c.before}});
  }
  const Files untouched = folder("conf");
  const CommandResult dry = tool(run + " --dry-run");
  EXPECT_EQ(dry.err, "zezi-vidad: wifi.json: would apply: SSID \"Office\" in " + c.config + "\n");
  EXPECT_EQ(folder("conf"), untouched);
  EXPECT_FALSE(fs::exists(path("apply.state")));

  const std::string done = ": SSID \"Office\" in " + c.config + "\n";
  const CommandResult applied = tool(run);
  EXPECT_EQ(applied.exitStatus, 0);
  EXPECT_EQ(applied.err, "zezi-vidad: wifi.json: applied" + done);
  EXPECT_EQ(modeOf(c.config), 0600U);
  EXPECT_TRUE(read(c.config).starts_with(c.before));
  EXPECT_NE(read(c.config).find(kPsk), std::string::npos);
  EXPECT_EQ(read("conf/unrelated"), "kept\n");
  const std::string state = read("apply.state");
  ASSERT_EQ(state.size(), kReplayRecordSize);

  // Again, and after the stack rewrote the file its own way: the state refuses the serial,
  // but the envelope is the one it accepted.
  for (const std::string& rewrite : {std::string(), c.rewritten}) {
    if (!rewrite.empty()) {
      write({{c.config, rewrite}});
    }
    const Files now = folder("conf");
    const CommandResult again = tool(run);
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_EQ(again.err, "zezi-vidad: wifi.json: unchanged" + done);
    EXPECT_EQ(folder("conf"), now);
    EXPECT_EQ(read("apply.state"), state);
  }

  sealNext(kOtherPsk);
  putOnDrive("wifi.json");
  const CommandResult newer = tool(run);
  EXPECT_EQ(newer.err, "zezi-vidad: wifi.json: applied" + done);
  const std::string replaced = read(c.config);
  EXPECT_EQ(replaced.find(kPsk), std::string::npos);
  EXPECT_EQ(replaced.find(kOtherPsk), replaced.rfind(kOtherPsk)) << replaced;
  EXPECT_EQ(folder("conf").size(), untouched.size() + (c.before.empty() ? 1 : 0));
  EXPECT_NE(read("apply.state"), state);

  // The accepted envelope writes its network again where it has gone; an older one is refused.
  fs::remove(path(c.config));
  write({{c.config, c.before}});
  EXPECT_EQ(tool(run).err, "zezi-vidad: wifi.json: applied" + done);
  EXPECT_EQ(read(c.config).find(c.before), 0U);
  putOnDrive("old.json");
  Files latest = snapshot();
  const CommandResult older = tool(run);
  EXPECT_EQ(older.exitStatus, 1);
  EXPECT_EQ(older.err,
            "zezi-vidad: wifi.json: refused: cannot open the envelope: signature serial is older "
            "than the last accepted\n");
  // Nothing changes but the record of the run, which status shows.
  Files after = snapshot();
  EXPECT_NE(after["apply.state.last-run"], latest["apply.state.last-run"]);
  latest.erase("apply.state.last-run");
  after.erase("apply.state.last-run");
  EXPECT_EQ(after, latest);
}

// A drive holding a set, three networks signed with one serial, is read five times: applied
// once, then unchanged, exit 0 each time. A newer set of two takes the third away, and a
// trust list without their signer writes nothing again, keeping or withdrawing what it wrote.
TEST_P(CliApply, HoldsExactlyTheNewestSetOfNetworks) {
  const ApplyStack& c = GetParam();
  const std::string run = kApply + "--source drive " + c.options;
  if (!c.before.empty()) {
    write({{c.config, c.before}});
  }
  putSetOnDrive({"Office", "Guest", "Lab"});
  for (int pass = 0; pass < 5; ++pass) {
    const CommandResult applied = tool(run + " --json");
    EXPECT_EQ(applied.exitStatus, 0) << applied.err;
    const std::vector<nlohmann::json> lines = jsonLines(applied.out);
    ASSERT_EQ(lines.size(), 3U) << applied.out;
    for (const nlohmann::json& line : lines) {
      EXPECT_EQ(line["result"], pass == 0 ? "applied" : "unchanged") << line;
      EXPECT_TRUE(line["reason"].is_null()) << line;
      EXPECT_EQ(line["file"], line["ssid"].get<std::string>() + ".json");
      EXPECT_TRUE(fs::exists(path(line["stack_file"].get<std::string>()))) << line;
    }
  }
  EXPECT_TRUE(holds("Lab"));

  putSetOnDrive({"Office", "Guest"});
  const std::string labFile = stackFileOf(c, "Lab");
  const CommandResult newer = tool(run);
  EXPECT_EQ(newer.exitStatus, 0) << newer.err;
  EXPECT_NE(newer.err.find("zezi-vidad: removed: SSID \"Lab\" from " + labFile +
                           ": not in the newest set\n"),
            std::string::npos)
      << newer.err;
  EXPECT_FALSE(holds("Lab"));
  EXPECT_TRUE(holds("Office") && holds("Guest"));
  EXPECT_TRUE(read(c.config).starts_with(c.before));
  const nlohmann::json status = nlohmann::json::parse(
      tool("status --private fleet.key --trust signer.pub --trust next.pub --state apply.state " +
           c.options + " --json")
          .out);
  EXPECT_EQ(status["set"]["networks"].size(), 2U) << status;
  EXPECT_EQ(status["set"]["key_index"], 0);
  EXPECT_EQ(status["last_run"]["networks"][0]["result"], "removed");
  EXPECT_EQ(status["last_run"]["networks"][0]["ssid"], "Lab");

  // New firmware drops the signer: nothing is written again; kept with a warning, then
  // withdrawn on request.
  writeRevokingList();
  const std::string revoked =
      "apply --private fleet.key --trust-list revoked.trust --state "
      "apply.state --source drive " +
      c.options;
  fs::remove(path(stackFileOf(c, "Guest")));
  write({{c.config, c.before}});  // the stack's own lines only, for wpa_supplicant
  putSetOnDrive({"Office", "Guest"});
  const Files before = folder("conf");
  const CommandResult kept = tool(revoked);
  EXPECT_EQ(kept.exitStatus, 1);
  EXPECT_NE(kept.err.find("Office.json: refused: cannot open the envelope: signature is by an "
                          "unknown signer\n"),
            std::string::npos)
      << kept.err;
  EXPECT_NE(kept.err.find("kept: SSID \"Office\" in " + stackFileOf(c, "Office") +
                          ": its signer is no longer in the trust list\n"),
            std::string::npos)
      << kept.err;
  EXPECT_EQ(folder("conf"), before);
  EXPECT_EQ(tool(revoked + " --revoked withdraw").exitStatus, 1);
  EXPECT_FALSE(holds("Office"));
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, CliApply,
    ::testing::Values(ApplyStack{"NetworkManager", "--stack networkmanager --config-dir conf",
                                 "conf/zezi-Office.nmconnection", ""},
                      ApplyStack{
                          "WpaSupplicant", "--stack wpa-supplicant --config-file conf/wpa.conf",
                          "conf/wpa.conf",
                          "ctrl_interface=/run/wpa_supplicant\n# mine\nnetwork={\n\tssid=\"home\"\n"
                          "\tpsk=\"12345678\"\n}\n"},
                      // The operator's own file: apply adds the key and keeps the rest.
                      ApplyStack{"Iwd", "--stack iwd --config-dir conf", "conf/Office.psk",
                                 "[IPv4]\nAddress=192.168.1.5\nGateway=192.168.1.1\n",
                                 "[IPv4]\nAddress=192.168.1.5\nGateway=192.168.1.1\n\n[Security]\n"
                                 "PreSharedKey=" +
                                     kPsk +
                                     "\nSAE-PT-Group19=00\n\n[Settings]\n"
                                     "AutoConnect=true\n"}),
    testing::caseName);

// An envelope the device accepted before passes every check again: once its signer is
// revoked, its list reordered or, on a device with a clock, its signature expired, the
// network the operator deleted stays deleted and the state stays as it was, by apply and
// by open alike.
struct Revisit {
  const char* name;
  std::string validFor;  // of the drive's signature
  std::string before;    // the device's settings when it accepted the envelope
  std::string after;     // and when the same drive comes back
  std::string reason;
  std::string warning = {};  // what apply says of the network it wrote before
};

class CliApplyRevisits : public CliApplyBase, public ::testing::WithParamInterface<Revisit> {};

TEST_P(CliApplyRevisits, RefuseWhatNoLongerPassesAndWriteNothing) {
  const Revisit& c = GetParam();
  writeRevokingList();
  ASSERT_EQ(tool("sign --key signer.key --fleet-key fleet.pub --envelope wifi.json --serial-file "
                 "signer.serial --force --valid-for " +
                 c.validFor)
                .exitStatus,
            0);
  putOnDrive("wifi.json");
  const std::string apply =
      "apply --private fleet.key --state apply.state --source drive "
      "--stack networkmanager --config-dir conf ";
  const std::string open = "open --private fleet.key --state open.state --envelope wifi.json ";
  ASSERT_EQ(tool(apply + c.before).exitStatus, 0);
  ASSERT_EQ(tool(open + c.before).exitStatus, 0);
  fs::remove(path("conf/zezi-Office.nmconnection"));  // the operator took the network away
  const std::string applyState = read("apply.state");
  const std::string openState = read("open.state");
  if (c.validFor == "1s") {
    static_cast<void>(testing::runCommand("sleep 2"));
  }
  const CommandResult applied = tool(apply + c.after);
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(applied.err, "zezi-vidad: wifi.json: refused: cannot open the envelope: " + c.reason +
                             "\n" + c.warning);
  EXPECT_FALSE(fs::exists(path("conf/zezi-Office.nmconnection")));
  EXPECT_EQ(read("apply.state"), applyState);
  const CommandResult opened = tool(open + c.after);
  EXPECT_EQ(opened.exitStatus, 1);
  EXPECT_EQ(opened.err, "zezi-vidad: cannot open the envelope: " + c.reason + "\n");
  EXPECT_EQ(read("open.state"), openState);
}

INSTANTIATE_TEST_SUITE_P(
    Each, CliApplyRevisits,
    ::testing::Values(Revisit{"RevokedSigner", "1d", "--trust-list device.trust",
                              "--trust-list revoked.trust", "signature is by an unknown signer",
                              "zezi-vidad: kept: SSID \"Office\" in conf/zezi-Office.nmconnection: "
                              "its signer is no longer in the trust list\n"},
                      Revisit{"ReorderedList", "1d", "--trust-list device.trust",
                              "--trust-list swapped.trust",
                              "trust list differs from the one the replay state was written "
                              "under"},
                      Revisit{"ExpiredUnderTheClock", "1s", "--trust-list device.trust",
                              "--trust-list device.trust --now", "signature has expired"}),
    testing::caseName);

// A reload that failed is asked for again at every run until it succeeds, whether or not
// the run changed anything; status shows it pending meanwhile.
TEST_F(CliApplyBase, FailedReloadIsRetriedUntilItSucceeds) {
  const std::string run = "cd " + shellQuote(dir_.string()) +
                          " && PATH=" + shellQuote(path("bin")) + ":$PATH " +
                          shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + kApply +
                          "--source drive --stack networkmanager --config-dir conf "
                          "--reload";
  const std::string status =
      "status --private fleet.key --trust signer.pub --trust next.pub "
      "--state apply.state --stack networkmanager --config-dir conf --json";
  // nmcli answers as it does while NetworkManager is not yet running, then as it should.
  const auto nmcli = [&](int exitStatus) {
    write({{"bin/", ""},
           // It notes whether the keyfile was on the disk when it was asked.
           {"bin/nmcli",
            "#!/bin/sh\necho \"$*\" $(test -s conf/zezi-Office.nmconnection && "
            "echo written) >>" +
                shellQuote(path("reloads")) + "\nexit " + std::to_string(exitStatus) + "\n"}});
    fs::permissions(path("bin/nmcli"), fs::perms::owner_all);
  };
  nmcli(1);
  for (const char* outcome : {"applied", "unchanged"}) {
    const CommandResult failed = testing::runCommand(run + " 2>&1");
    EXPECT_EQ(failed.exitStatus, 1);
    EXPECT_EQ(
        failed.out,
        std::string("zezi-vidad: wifi.json: ") + outcome +
            ": SSID \"Office\" in conf/zezi-Office.nmconnection\n"
            "zezi-vidad: nmcli connection reload failed with exit status 1: the stack is asked "
            "again at the next run\n");
    EXPECT_EQ(nlohmann::json::parse(tool(status).out)["reload_pending"], true);
  }
  nmcli(0);
  EXPECT_EQ(testing::runCommand(run).exitStatus, 0);
  EXPECT_EQ(nlohmann::json::parse(tool(status).out)["reload_pending"], false);
  EXPECT_EQ(testing::runCommand(run).exitStatus, 0);  // nothing to do, nothing asked
  EXPECT_EQ(read("reloads"),
            "connection reload written\nconnection reload written\nconnection reload written\n");
}

// The network is written but the state cannot be saved: said as such, with its own exit
// status, never as a refusal; the next run saves it.
TEST_F(CliApplyBase, WrittenButUnsavedStateIsSaidAsSuch) {
  if (testing::runCommand("strace -o /dev/null true").exitStatus != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  const std::string run = kApply + "--source drive --stack networkmanager --config-dir conf";
  // The keyfile's rename goes through; the state's, the second, fails as on a full disk.
  const CommandResult unsaved = testing::runCommand(
      "cd " + shellQuote(dir_.string()) +
      // LeakSanitizer, in the sanitizers' build, cannot run under a tracer.
      " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 strace -f -o /dev/null "
      "-e trace=renameat,renameat2 -e inject=renameat,renameat2:"
      "error=ENOSPC:when=2 " +
      shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + run + " 2>&1");
  EXPECT_EQ(unsaved.exitStatus, 3);
  EXPECT_EQ(unsaved.out,
            "zezi-vidad: wifi.json: applied: SSID \"Office\" in conf/zezi-Office.nmconnection\n"
            "zezi-vidad: the configuration is written but the replay state could not be saved "
            "(cannot replace the replay state file): the next run applies the same envelopes "
            "again\n");
  EXPECT_TRUE(fs::exists(path("conf/zezi-Office.nmconnection")));
  EXPECT_FALSE(fs::exists(path("apply.state")));
  const CommandResult next = tool(run);
  EXPECT_EQ(next.exitStatus, 0) << next.err;
  EXPECT_EQ(next.err,
            "zezi-vidad: wifi.json: unchanged: SSID \"Office\" in conf/zezi-Office.nmconnection\n");
  EXPECT_TRUE(fs::exists(path("apply.state")));
}

// Two sets on one drive, the older first by name: the newer is applied and the older
// refused, never applied and then taken away again.
TEST_F(CliApplyBase, NewestSetGoesFirstWhateverTheNames) {
  fs::remove_all(path("drive"));
  write({{"drive/", ""}});
  for (const auto& [ssid, name] : {std::pair{"Office", "a"}, std::pair{"Guest", "b"}}) {
    ASSERT_EQ(tool(std::string("seal --fleet-key fleet.pub --psk-file psk --force --ssid ") + ssid +
                   " -o drive/" + name +
                   ".json --sign-key signer.key --serial-file signer.serial "
                   "--valid-for 1d")
                  .exitStatus,
              0);
  }
  const CommandResult applied =
      tool(kApply + "--source drive --stack networkmanager --config-dir conf");
  EXPECT_EQ(applied.exitStatus, 1);
  EXPECT_EQ(applied.err,
            "zezi-vidad: b.json: applied: SSID \"Guest\" in conf/zezi-Guest.nmconnection\n"
            "zezi-vidad: a.json: refused: cannot open the envelope: signature serial is older than "
            "the last accepted\n");
  EXPECT_FALSE(fs::exists(path("conf/zezi-Office.nmconnection")));
}

// A source with more files than a drive may hold is read for its first envelopes alone, and
// one without any at its top says so, naming the subfolders that hold some.
TEST_F(CliApplyBase, SourceBeyondItsLimitOrWithoutEnvelopesIsSaidInOneLine) {
  const std::string run = kApply + "--source drive --stack networkmanager --config-dir conf";
  for (std::size_t i = 0; i < kMaxEnvelopesPerSource + 6; ++i) {
    write({{"drive/x" + std::to_string(1000 + i) + ".json", "{}"}});
  }
  write({{"drive/.hidden.json", "{}"}});  // never read, never counted
  const CommandResult crowded = tool(run);
  EXPECT_EQ(crowded.exitStatus, 1);
  const std::string first = crowded.err.substr(0, crowded.err.find('\n') + 1);
  EXPECT_EQ(first,
            "zezi-vidad: 7 more *.json files in drive were not read: a source holds at most " +
                std::to_string(kMaxEnvelopesPerSource) + " envelopes\n");
  EXPECT_EQ(std::count(crowded.err.begin(), crowded.err.end(), '\n'), 1 + kMaxEnvelopesPerSource);
  // The envelopes read are the first by name.
  EXPECT_NE(crowded.err.find("x1000.json: refused"), std::string::npos);
  EXPECT_EQ(crowded.err.find("x1063.json"), std::string::npos);
  EXPECT_EQ(crowded.err.find("hidden"), std::string::npos);

  fs::remove_all(path("drive"));
  write({{"drive/", ""},
         {"drive/sites/", ""},
         {"drive/sites/wifi.json", read("wifi.json")},
         {"drive/empty/", ""}});
  const CommandResult nested = tool(run);
  EXPECT_EQ(nested.exitStatus, 0);
  EXPECT_EQ(nested.err,
            "zezi-vidad: no envelope at the top of drive; sites/ holds some, but only the top is "
            "read\n");
}

TEST_F(CliApplyBase, UntrustedSourceAndTargetFolderAreNeverFollowed) {
  write({{"victim", "x\n"},
         {"drive/fifo.json|", ""},
         {"drive/a.json.sig|", ""},
         {"drive/a.json", "{}"}});
  fs::create_symlink("../victim", path("drive/link.JSON"));
  fs::create_symlink("../victim", path("conf/zezi-Office.nmconnection"));
  const CommandResult refused =
      tool(kApply + "--source drive --stack networkmanager --config-dir conf");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "zezi-vidad: wifi.json: refused: conf/zezi-Office.nmconnection is a symlink, which "
            "is never followed\n"
            "zezi-vidad: a.json: refused: its signature file is not a regular file\n"
            "zezi-vidad: fifo.json: refused: not a regular file\n"
            "zezi-vidad: link.JSON: refused: a symlink, which is never followed\n");
  EXPECT_EQ(read("victim"), "x\n");
  EXPECT_TRUE(fs::is_symlink(path("conf/zezi-Office.nmconnection")));
  EXPECT_FALSE(fs::exists(path("apply.state")));
}

// iwd drops networks whose SSID is not UTF-8 from its scans: the envelope is refused for
// it, nothing written and its serial not spent, and another stack still takes it.
TEST_F(CliApplyBase, IwdRefusesAnSsidThatIsNotUtf8AndSpendsNothing) {
  ASSERT_EQ(tool("seal --fleet-key fleet.pub --ssid-hex 5a657a6920e9ff --psk-file psk "
                 "--valid-for 30d -o wifi.json --force --sign-key signer.key --serial-file "
                 "signer.serial")
                .exitStatus,
            0);
  putOnDrive("wifi.json");
  const Files before = folder("conf");
  const CommandResult refused = tool(kApply + "--source drive --stack iwd --config-dir conf");
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_EQ(refused.err,
            "zezi-vidad: wifi.json: refused: iwd cannot join this network: its SSID is not "
            "UTF-8\n");
  EXPECT_EQ(folder("conf"), before);
  EXPECT_FALSE(fs::exists(path("apply.state")));
  const CommandResult elsewhere =
      tool(kApply + "--source drive --stack networkmanager --config-dir conf");
  EXPECT_EQ(elsewhere.exitStatus, 0) << elsewhere.err;
  EXPECT_TRUE(fs::exists(path("conf/zezi-=5a657a6920e9ff.nmconnection")));
}

TEST_F(CliApplyBase, SettingsFileGivesWhatTheCommandLineDoesNot) {
  write({{"conf2/", ""},
         {"device.conf",
          "private = \"fleet.key\"\ntrust-list = \"device.trust\"\nstate = "
          "\"apply.state\"\nstack = \"networkmanager\"\nconfig-dir = \"conf\"\n"}});
  const CommandResult applied =
      tool("apply --config device.conf --source drive --config-dir conf2");
  EXPECT_EQ(applied.exitStatus, 0) << applied.err;
  EXPECT_TRUE(fs::exists(path("conf2/zezi-Office.nmconnection")));
  EXPECT_FALSE(fs::exists(path("conf/zezi-Office.nmconnection")));
  // A misspelt key is named with its line, and nothing is done.
  write({{"typo.conf", read("device.conf") + "# note\n  trust_list = \"device.trust\"\n"}});
  const CommandResult typo = tool("apply --config typo.conf --source drive");
  EXPECT_EQ(typo.exitStatus, 2);
  EXPECT_EQ(typo.err,
            "zezi-vidad: --config must hold only apply's settings: trust_list, on line 7, is not "
            "one\n");
}

// Killed at each rename, removal and flush in turn: the keyfile is whole or missing, the
// state is never ahead of it, and the next run finishes the work and removes what a killed
// run left (one such file is there from the start, so that there is a removal to kill at).
TEST_F(CliApplyBase, KilledRunsNeverLeaveTheStateAheadOfTheConfiguration) {
  if (testing::runCommand("strace -o /dev/null true").exitStatus != 0) {
    GTEST_SKIP() << "strace is not installed or cannot trace here";
  }
  const std::string run = kApply + "--source drive --stack networkmanager --config-dir conf";
  const std::string calls = "rename,renameat,renameat2,unlinkat,fsync";
  const Files leftover{{"conf/.zezi-vidad-000000000000.tmp", "half"}};
  write(leftover);
  const CommandResult traced = testing::runCommand(
      "cd " + shellQuote(dir_.string()) + " && strace -f -o /dev/fd/3 -e trace=" + calls + " " +
      shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + run + " 3>&1 >/dev/null 2>&1");
  const std::string keyfile = read("conf/zezi-Office.nmconnection");
  const std::string state = read("apply.state");
  ASSERT_FALSE(keyfile.empty());
  for (const std::string call : {"renameat", "unlinkat", "fsync"}) {
    const std::regex made("\\b" + call + "2?\\(");
    const auto count = std::distance(
        std::sregex_iterator(traced.out.begin(), traced.out.end(), made), std::sregex_iterator());
    EXPECT_GE(count, 1) << call << "\n" << traced.out;
    for (int when = 1; when <= count; ++when) {
      fs::remove(path("conf/zezi-Office.nmconnection"));
      fs::remove(path("apply.state"));
      write(leftover);
      static_cast<void>(testing::runCommand(
          "cd " + shellQuote(dir_.string()) + " && { strace -f -o /dev/null -e trace=" + calls +
          " -e inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when) + " " +
          shellQuote(ZEZI_VIDAD_CLI_PATH) + " " + run + " >/dev/null 2>&1; } 2>/dev/null"));
      const std::string moment = call + " " + std::to_string(when);
      const bool written = fs::exists(path("conf/zezi-Office.nmconnection"));
      EXPECT_TRUE(!written || read("conf/zezi-Office.nmconnection") == keyfile) << moment;
      EXPECT_TRUE(written || !fs::exists(path("apply.state"))) << moment;
      EXPECT_EQ(tool(run).exitStatus, 0) << moment;
      EXPECT_EQ(read("conf/zezi-Office.nmconnection"), keyfile) << moment;
      EXPECT_EQ(read("apply.state"), state) << moment;
      EXPECT_EQ(folder("conf").size(), 2U) << moment;
    }
  }
}

}  // namespace
}  // namespace zezi
