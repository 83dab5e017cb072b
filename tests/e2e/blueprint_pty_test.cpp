// `qz blueprint` answered at a pseudo-terminal, as a person would.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/fakes/pty_session.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testkit::PtySession;

std::string Repo() { return (fs::path(QZ_SOURCE_DIR) / "tests/fixtures/blueprints-pty").string(); }

class BlueprintOnPty : public ::testing::Test {
 protected:
  BlueprintOnPty() { box.write("home/.nuvemtra/config.yaml", "qz-deploy:\n  url: http://127.0.0.1:1/\n"); }

  // Prepends "blueprint -l <fixture repo>" so each test passes only the blueprint flags, and runs
  // the program on an xterm pseudo-terminal with the sandbox's environment and working folder.
  std::unique_ptr<PtySession> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {"blueprint", "-l", Repo()});
    return testkit::StartOnXterm(testkit::DefaultProgram(), std::move(args), box.environment(), box.cwd);
  }

  // Used after cancelled, interrupted and killed runs to show that nothing at all was written.
  bool CwdEmpty() const { return fs::is_empty(box.cwd); }

  testkit::Sandbox box;
};

// Each expect waits for a prompt before anything is sent, so the sends must follow the blueprint's
// question order exactly; a mismatch shows as a failed expect, not as a wrong answer.
TEST_F(BlueprintOnPty, EveryQuestionKindAnsweredAtTheTerminal) {
  // The fake editor appends " edited" to the file it is handed; the Notes answer comes out as
  // "first edited", so the editor got a file already holding "first", which the prompt itself
  // never showed.
  box.write("bin/ed", "#!/bin/sh\nprintf ' edited' >> \"$1\"\n", 0755);
  box.env("EDITOR", (box.root / "bin/ed").string());
  box.write("cwd/cert.pem", "CERT\n");
  fs::create_directories(box.cwd / "certs");
  auto s = Start({"-b", "questions"});

  ASSERT_TRUE(s->expect("? Name? (abc) [? for help]"));
  // "?" shows the help text and asks again; the following bare Enter then takes the default "abc".
  s->send("?\r");
  ASSERT_TRUE(s->expect("The name of the application"));
  s->send("\r");

  ASSERT_TRUE(s->expect("? Owner? "));
  // A bare Enter on a question without a default is refused as required, and the same question
  // waits for "bob".
  s->send("\r");
  ASSERT_TRUE(s->expect("X Value is required"));
  s->send("bob\r");

  ASSERT_TRUE(s->expect("? Size? "));
  // Waiting for "s10" lets the list finish drawing; the cursor starts on "s03" and "s11" lies
  // outside the shown window. One down-arrow escape moves to s04.
  ASSERT_TRUE(s->expect("s10"));
  EXPECT_NE(std::string::npos, s->consumed().find("> s03\n"));
  EXPECT_EQ(std::string::npos, s->consumed().find("s11"));
  s->send("\x1b[B\r");
  ASSERT_TRUE(s->expect("? Size? s04"));

  ASSERT_TRUE(s->expect("? Go? (y/N) "));
  // "YES" counts as yes for a (y/N) question, giving go=true.
  s->send("YES\r");

  ASSERT_TRUE(s->expect("? Secret? (*****) "));
  s->send("xyz\r");
  ASSERT_TRUE(s->expect("? Secret? (*****) ***\n"));

  ASSERT_TRUE(s->expect("? Notes? "));
  EXPECT_EQ(std::string::npos, s->consumed().find("first"));
  s->send("\r");

  ASSERT_TRUE(s->expect("? Certificate? "));
  // A folder is refused; the relative file name that follows is taken from the working folder and
  // its content lands in out.txt as cert=CERT.
  s->send("certs\r");
  ASSERT_TRUE(s->expect("X given path is a directory, file path is needed"));
  s->send("cert.pem\r");

  ASSERT_TRUE(s->expect("? Code? "));
  s->send("ab\r");
  // A failed validation expression shows the rejected value and asks the same question again.
  ASSERT_TRUE(s->expect("X validation [strlen(Code) > 3] failed with value [ab]"));
  s->send("abcd\r");

  ASSERT_TRUE(s->expect("? Confirm to generate blueprint files? (Y/n) "));
  s->send("\r");
  EXPECT_EQ(0, s->wait()) << s->text();
  // The same empty lineModeOff() check follows every run below, the interrupted and killed ones
  // included.
  EXPECT_EQ("", s->lineModeOff());
  EXPECT_EQ(std::string::npos, s->text().find("xyz"));
  EXPECT_EQ(
      "name=abc\nowner=bob\nsize=s04\ngo=true\nsecret=!value Secret\nnotes=first edited\ncert=CERT\n"
      "code=abcd",
      testkit::ReadFile(box.cwd / "out.txt"));
  EXPECT_NE(std::string::npos, testkit::ReadFile(box.cwd / "nuvemtra/secrets.qzvals").find("Secret = xyz\n"));
}

// Answering "n" to the final confirmation ends with status 1 and an empty working folder.
TEST_F(BlueprintOnPty, DecliningTheFinalConfirmationWritesNothing) {
  auto s = Start({"-b", "simple"});
  ASSERT_TRUE(s->expect("? Name? (abc) "));
  s->send("\r");
  ASSERT_TRUE(s->expect("? Confirm to generate blueprint files? (Y/n) "));
  s->send("n\r");
  ASSERT_TRUE(s->expect("blueprint generation cancelled"));
  EXPECT_EQ(1, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  EXPECT_TRUE(CwdEmpty());
}

TEST_F(BlueprintOnPty, InterruptAtTheFirstQuestionWritesNothing) {
  auto s = Start({"-b", "simple"});
  ASSERT_TRUE(s->expect("? Name? (abc) "));
  // "\x03" is Ctrl-C, sent after a half-typed "x"; the run ends with status 1 and writes nothing.
  s->send("x\x03");
  ASSERT_TRUE(s->expect("interrupt"));
  EXPECT_EQ(1, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  EXPECT_TRUE(CwdEmpty());
}

TEST_F(BlueprintOnPty, TerminatedWhileWaitingRestoresTheTerminal) {
  auto s = Start({"-b", "simple"});
  ASSERT_TRUE(s->expect("? Name? (abc) "));
  // While the prompt waits, echo is off on the terminal; after SIGTERM the status is 128 + 15 =
  // 143 and the terminal checks still hold.
  EXPECT_FALSE(s->attributes().c_lflag & ECHO);
  s->kill(SIGTERM);
  EXPECT_EQ(128 + SIGTERM, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  EXPECT_TRUE(CwdEmpty());
}

// A typed "[" stays part of the text; a chosen option's label part goes.
TEST_F(BlueprintOnPty, BracketsInTypedTextsAreKept) {
  // This blueprint lives in the file-answered fixture repository, not the pty one, so Start cannot
  // be used.
  const std::string repo = (fs::path(QZ_SOURCE_DIR) / "tests/fixtures/blueprints").string();
  auto s = testkit::StartOnXterm(testkit::DefaultProgram(), {"blueprint", "-l", repo, "-b", "brackets"},
                                 box.environment(), box.cwd);
  ASSERT_TRUE(s->expect("? Text? "));
  s->send("a\r");
  ASSERT_TRUE(s->expect("X validation [Text == 'a[b]'] failed with value [a]"));
  // Surrounding spaces typed here do not reach out.txt, which holds just "a[b]".
  s->send(" a[b] \r");
  ASSERT_TRUE(s->expect("? Kept? (c[d]) "));
  s->send("\r");
  ASSERT_TRUE(s->expect("? Pick? "));
  // The option is drawn with its "[chosen]" label, yet only "x" is written.
  ASSERT_TRUE(s->expect("> x [chosen]"));
  s->send("\r");
  ASSERT_TRUE(s->expect("? Confirm to generate blueprint files? (Y/n) "));
  s->send("\r");
  EXPECT_EQ(0, s->wait()) << s->text();
  EXPECT_EQ("a[b]|c[d]|x", testkit::ReadFile(box.cwd / "out.txt"));
}

TEST_F(BlueprintOnPty, WithoutABlueprintNameTheUserChoosesOne) {
  // Without -b the program lists the blueprints; the cursor starts on "questions" and one down
  // arrow picks "simple".
  auto s = Start({});
  ASSERT_TRUE(s->expect("? Choose a blueprint: "));
  ASSERT_TRUE(s->expect("simple"));
  EXPECT_NE(std::string::npos, s->consumed().find("> questions\n"));
  s->send("\x1b[B\r");
  ASSERT_TRUE(s->expect("? Choose a blueprint: simple"));
  ASSERT_TRUE(s->expect("? Name? (abc) "));
  s->send("\r");
  ASSERT_TRUE(s->expect("? Confirm to generate blueprint files? (Y/n) "));
  s->send("y\r");
  EXPECT_EQ(0, s->wait()) << s->text();
  EXPECT_EQ("name=abc", testkit::ReadFile(box.cwd / "name.txt"));
}

}  // namespace
