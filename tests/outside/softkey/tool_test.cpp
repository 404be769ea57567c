// The softkey tool: making keys from the command line, with what OpenSSL says of the result.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Gives each test a fresh temporary folder, whose "home" subfolder is passed to every tool run, so
// runs within one test share their keys and tests share nothing.
class SoftKeyTool : public ::testing::Test {
 protected:
  // Runs the tool through the shell and returns its exit code and output; arguments are pasted
  // unquoted, so the shell splits them and quoted pieces such as '/C=CN/O=Test/CN=李四' stay whole.
  testsupport::CommandResult Tool(const std::string& arguments, const std::string& input = "") {
    std::string command = ShellQuote(testsupport::SoftKeyTool()) + " --home " + ShellQuote(home()) + " " + arguments;
    // A non-empty input is sent as one line on standard input, the way a PIN is typed when no
    // --pin is given; an empty input sends nothing.
    if (!input.empty()) command = "printf '%s\\n' " + ShellQuote(input) + " | " + command;
    // Standard error is merged in, so the messages the tests search for are found whichever stream
    // the tool writes them to.
    return RunCommand(command + " 2>&1");
  }
  std::string home() const { return (dir / "home").string(); }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  testsupport::TempDir dir;
};

}  // namespace

// Help must exit 0 and name every listed word, running with no arguments must exit 2, and each
// mistake must exit 1 with its message.
TEST_F(SoftKeyTool, HelpAndMistakes) {
  testsupport::CommandResult help = Tool("--help");
  EXPECT_EQ(help.exitCode, 0);
  for (const char* word : {"add-device", "add-app", "add-container", "set-pin", "put-file", "list", "log", "force",
                           "SOFTKEY_HOME", "gmdll", "SoftKey_ECCDecrypt"}) {
    EXPECT_NE(help.output.find(word), std::string::npos) << word;
  }
  EXPECT_EQ(RunCommand(ShellQuote(testsupport::SoftKeyTool()) + " >/dev/null").exitCode, 2);
  struct Case {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"frobnicate", "unknown command"},
      {"add-device", "missing argument"},
      {"add-app NoKey APP --pin 12345678", "no key NoKey"},
      {"add-device K --colour red", "unknown option"},
      {"add-app K APP --pin 12345", "6 to 16"},
      {"add-app K APP --pin 12345678901234567", "6 to 16"},
      {"add-app K APP --pin 12345678 --retries 0", "--retries"},
      {"add-container K APP C --ca-cert x.pem", "--ca-key"},
      {"add-container K APP C --rsa", "--ca-key"},
      {"add-container K APP C --ca-cert /nonexistent --ca-key /nonexistent --subject /CN=x", "cannot read"},
      {"export-cert K APP C both", "no application"},
  };
  // K has to exist first, so the cases naming K fail on their own mistake rather than on a missing
  // key.
  ASSERT_EQ(Tool("add-device K").exitCode, 0);
  for (const Case& c : cases) {
    testsupport::CommandResult r = Tool(c.arguments);
    EXPECT_EQ(r.exitCode, 1) << c.arguments;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.arguments << ": " << r.output;
  }
  // A second add-device of the same name is reported as existing.
  EXPECT_NE(Tool("add-device K").output.find("exists"), std::string::npos);
}

// The CA has an SM2 key and an SM3 certificate made under the identifier 1234567812345678, the
// same identifier later given to openssl verify.
TEST_F(SoftKeyTool, MakesAKeyWhoseCertificatesOpenSslAccepts) {
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) +
                       " && openssl genpkey -algorithm SM2 -out ca.key 2>/dev/null && openssl req -x509 -new "
                       "-key ca.key -sm3 -sigopt distid:1234567812345678 -subj /CN=CA -days 30 -out ca.pem")
                .exitCode,
            0);
  ASSERT_EQ(Tool("add-device 测试Key").exitCode, 0);
  // No --pin here, so the PIN 13572468 comes from standard input; the json file is later checked
  // not to hold it.
  ASSERT_EQ(Tool("add-app 测试Key APP", "13572468").exitCode, 0);  // the PIN typed in
  // The CA issues the container's certificates, with a Chinese common name and a validity of 10
  // days.
  testsupport::CommandResult made = Tool("add-container 测试Key APP C1 --ca-cert " + Path("ca.pem") + " --ca-key " +
                                         Path("ca.key") + " --subject '/C=CN/O=Test/CN=李四' --days 10");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(Tool("add-container 测试Key APP C2 --ca-cert " + Path("ca.pem") + " --ca-key " + Path("ca.key") +
                 " --subject /CN=Plain --no-key-usage")
                .exitCode,
            0);
  struct Case {
    const char* container;
    const char* pair;
    const char* usage;  // as openssl prints it; null: no extension
  } cases[] = {
      {"C1", "sign", "Digital Signature, Non Repudiation"},
      {"C1", "encrypt", "Key Encipherment, Data Encipherment"},
      {"C2", "sign", nullptr},
  };
  // Each export must verify against the CA, use SM2 with SM3, and show its pair's key usage, or
  // none at all for C2.
  for (const Case& c : cases) {
    std::string pem = Path(std::string(c.container) + c.pair + ".pem");
    ASSERT_EQ(
        Tool(std::string("export-cert 测试Key APP ") + c.container + " " + c.pair + " --pem --out " + pem).exitCode, 0);
    testsupport::CommandResult verified = RunCommand("openssl verify -CAfile " + ShellQuote(Path("ca.pem")) +
                                                     " -vfyopt distid:1234567812345678 " + ShellQuote(pem) + " 2>&1");
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    std::string text = RunCommand("openssl x509 -noout -text -nameopt utf8 -in " + ShellQuote(pem)).output;
    EXPECT_NE(text.find("Signature Algorithm: SM2-with-SM3"), std::string::npos);
    EXPECT_NE(text.find("ASN1 OID: SM2"), std::string::npos);
    if (c.usage) {
      EXPECT_NE(text.find(c.usage), std::string::npos) << c.container << c.pair;
      EXPECT_NE(text.find("CN=李四"), std::string::npos);
    } else {
      EXPECT_EQ(text.find("Key Usage"), std::string::npos);
    }
  }
  // The DER form is the same certificate.
  ASSERT_EQ(Tool("export-cert 测试Key APP C1 sign --out " + Path("c1.der")).exitCode, 0);
  // openssl turns the DER export back into PEM, and cmp exits 0 only if that equals the PEM export
  // byte for byte.
  EXPECT_EQ(RunCommand("openssl x509 -inform DER -in " + ShellQuote(Path("c1.der")) + " | cmp - " +
                       ShellQuote(Path("C1sign.pem")))
                .exitCode,
            0);

  std::string list = Tool("list").output;
  EXPECT_NE(list.find("测试Key (plugged in)"), std::string::npos) << list;
  // No --retries was given to add-app, so this count is the tool's default.
  EXPECT_NE(list.find("6 of 6 retries left"), std::string::npos);
  EXPECT_NE(list.find("container C2"), std::string::npos);
  EXPECT_NE(list.find("CN = 李四"), std::string::npos);

  // Secrets stay in the folder, readable by the user alone, the PIN only as a hash.
  struct stat st;
  // The home folder must be 0700 and softkey.json 0600; masking with 0777 keeps only the
  // permission bits of st_mode.
  ASSERT_EQ(::stat(home().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((home() + "/softkey.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testsupport::ReadFile(home() + "/softkey.json").find("13572468"), std::string::npos);
}

// Repeats the SM2 checks for an RSA container made with --rsa under a 2048-bit RSA CA, and also
// compares the exported public key.
TEST_F(SoftKeyTool, MakesRsaContainersWhoseCertificatesOpenSslAccepts) {
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path().string()) +
                       " && openssl req -x509 -newkey rsa:2048 -noenc -keyout ca.key -subj /CN=RSA-CA -days 30 "
                       "-out ca.pem 2>/dev/null")
                .exitCode,
            0);
  ASSERT_EQ(Tool("add-device K").exitCode, 0);
  ASSERT_EQ(Tool("add-app K APP --pin 12345678").exitCode, 0);
  testsupport::CommandResult made = Tool("add-container K APP R --rsa --ca-cert " + Path("ca.pem") + " --ca-key " +
                                         Path("ca.key") + " --subject '/C=CN/CN=王五'");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  std::string moduli;
  for (const char* pair : {"sign", "encrypt"}) {
    std::string pem = Path(std::string(pair) + ".pem"), pub = Path(std::string(pair) + ".pub.pem");
    ASSERT_EQ(Tool(std::string("export-cert K APP R ") + pair + " --pem --out " + pem).exitCode, 0);
    ASSERT_EQ(Tool(std::string("export-public-key K APP R ") + pair + " --out " + pub).exitCode, 0);
    testsupport::CommandResult verified =
        RunCommand("openssl verify -CAfile " + ShellQuote(Path("ca.pem")) + " " + ShellQuote(pem) + " 2>&1");
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    std::string text = RunCommand("openssl x509 -noout -text -in " + ShellQuote(pem)).output;
    EXPECT_NE(text.find("Public-Key: (2048 bit)"), std::string::npos) << pair;
    EXPECT_NE(text.find("sha256WithRSAEncryption"), std::string::npos);
    EXPECT_NE(text.find(pair == std::string("sign") ? "Digital Signature, Non Repudiation"
                                                    : "Key Encipherment, Data Encipherment"),
              std::string::npos);
    // The public key is the certificate's.
    EXPECT_EQ(RunCommand("openssl x509 -noout -pubkey -in " + ShellQuote(pem) + " | cmp - " + ShellQuote(pub)).exitCode,
              0)
        << pair;
    moduli += RunCommand("openssl x509 -noout -modulus -in " + ShellQuote(pem)).output;
  }
  // Both moduli are 2048 bits, so their lines have equal length and halving the joined text splits
  // it exactly between them; unequal halves mean two different keys.
  EXPECT_NE(moduli.substr(0, moduli.size() / 2), moduli.substr(moduli.size() / 2));  // two key pairs
  EXPECT_NE(Tool("list").output.find("container R (RSA)"), std::string::npos);
}

// Covers file commands, unplugging and removing a device, and the log and force controls, which
// act on files in the home folder.
TEST_F(SoftKeyTool, FilesPlugAndControls) {
  ASSERT_EQ(Tool("add-device K").exitCode, 0);
  ASSERT_EQ(Tool("add-app K APP --pin 12345678").exitCode, 0);
  // The length 7 is passed so the leading NUL byte is kept.
  testsupport::WriteFile(Path("in.bin"), std::string("\0\x01seal\xff", 7));
  ASSERT_EQ(Tool("put-file K APP seal " + Path("in.bin") + " --read-rights 16").exitCode, 0);
  // A file name of 32 characters is refused with exit code 1.
  EXPECT_EQ(Tool("put-file K APP " + std::string(32, 'x') + " " + Path("in.bin")).exitCode, 1);
  ASSERT_EQ(Tool("get-file K APP seal --out " + Path("out.bin")).exitCode, 0);
  EXPECT_EQ(testsupport::ReadFile(Path("out.bin")), std::string("\0\x01seal\xff", 7));
  EXPECT_NE(Tool("list").output.find("file seal: 7 bytes, rights 16/255"), std::string::npos);
  ASSERT_EQ(Tool("delete-file K APP seal").exitCode, 0);
  EXPECT_EQ(Tool("get-file K APP seal").exitCode, 1);

  // unplug keeps the key listed as pulled out; only remove-device drops it, after which the list
  // reports no key.
  ASSERT_EQ(Tool("unplug K").exitCode, 0);
  EXPECT_NE(Tool("list").output.find("K (pulled out)"), std::string::npos);
  ASSERT_EQ(Tool("remove-device K").exitCode, 0);
  EXPECT_NE(Tool("list").output.find("no key"), std::string::npos);

  ASSERT_EQ(Tool("log on").exitCode, 0);
  EXPECT_TRUE(std::filesystem::exists(home() + "/calls.log"));
  ASSERT_EQ(Tool("log off").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(home() + "/calls.log"));
  // Each force call appends its words as one line to the force file, in call order and as written,
  // even an argument like unterminated; --clear deletes the file.
  ASSERT_EQ(Tool("force SKF_VerifyPIN 0x0A000001 2").exitCode, 0);
  ASSERT_EQ(Tool("force SKF_EnumDev unterminated").exitCode, 0);
  EXPECT_EQ(testsupport::ReadFile(home() + "/force"), "SKF_VerifyPIN 0x0A000001 2\nSKF_EnumDev unterminated\n");
  ASSERT_EQ(Tool("force --clear").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(home() + "/force"));
}
