// The console questions on a pseudo-terminal, asked by prompt_driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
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

using testkit::PtySession;

class PromptOnPty : public ::testing::Test {
 protected:
  std::unique_ptr<PtySession> Start(std::vector<std::string> args) {
    return testkit::StartOnXterm(PROMPT_DRIVER, std::move(args), box.environment(), box.cwd);
  }

  // The terminal is as the driver found it: line editing, echo and signals on.
  testkit::Sandbox box;
};

TEST_F(PromptOnPty, InputTakesTheDefaultRefusesUntilValidatorsPassAndShowsHelp) {
  auto s = Start({"input", "message=Name?", "default=abc", "help=Your name", "--",            //
                  "input", "message=Required?", "required", "refuse=bad", "odd=weird", "--",  //
                  "input", "message=Edited?"});
  ASSERT_TRUE(s->expect("? Name? (abc) [? for help]"));
  s->send("?\r");
  ASSERT_TRUE(s->expect("Your name"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[abc]"));

  ASSERT_TRUE(s->expect("? Required? "));
  s->send("\r");
  ASSERT_TRUE(s->expect("X Value is required"));
  s->send("bad\r");
  ASSERT_TRUE(s->expect("X refused bad"));
  s->send("weird\r");
  ASSERT_TRUE(s->expect("X odd weird"));
  s->send("  fine \r");
  ASSERT_TRUE(s->expect("ANSWER[  fine ]"));

  // Typing, moving and deleting: "hxelo" -> "hello".
  ASSERT_TRUE(s->expect("? Edited? "));
  s->send("hxelo");
  s->send("\x1b[D\x1b[D\x1b[D\x7f\x1b[Cl\x01\x1b[3~H\r");
  ASSERT_TRUE(s->expect("ANSWER[Hello]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ("", s->lineModeOff());
}

TEST_F(PromptOnPty, PasswordEchoesOneStarPerCharacter) {
  auto s = Start({"password", "message=Secret? (*****)", "refuse=s3cret"});
  ASSERT_TRUE(s->expect("? Secret? (*****) "));
  s->send("s3cret\r");
  ASSERT_TRUE(s->expect("X refused s3cret"));
  s->send("p\xc3\xa4ss\r");
  ASSERT_TRUE(s->expect("? Secret? (*****) ****\n"));
  ASSERT_TRUE(s->expect("ANSWER[p\xc3\xa4ss]"));
  EXPECT_EQ(0, s->wait());
  // Only the driver's own line shows the answer.
  std::string shown = s->text();
  EXPECT_EQ(std::string::npos, shown.find("s3cret\n"));
  EXPECT_EQ(std::string::npos, shown.substr(0, shown.find("ANSWER[")).find("p\xc3\xa4ss"));
}

TEST_F(PromptOnPty, ConfirmTakesYesNoWordsInAnyCaseAndTheDefault) {
  auto s = Start({"confirm", "message=Go on?", "--", "confirm", "message=Sure?", "default=true", "--",  //
                  "confirm", "message=Really?", "default=true", "refuse=true"});
  ASSERT_TRUE(s->expect("? Go on? (y/N) "));
  s->send("YES\r");
  ASSERT_TRUE(s->expect("? Go on? Yes"));
  ASSERT_TRUE(s->expect("ANSWER[true]"));
  ASSERT_TRUE(s->expect("? Sure? (Y/n) "));
  s->send("maybe\r");
  ASSERT_TRUE(s->expect("X please answer y, yes, n or no"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[true]"));
  ASSERT_TRUE(s->expect("? Really? (Y/n) "));
  s->send("\r");
  ASSERT_TRUE(s->expect("X refused true"));
  s->send("n\r");
  ASSERT_TRUE(s->expect("ANSWER[false]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ("", s->lineModeOff());
}

TEST_F(PromptOnPty, SelectShowsTenAroundTheCursorAndTakesTheOptionUnderIt) {
  std::string options = "options=";
  for (int i = 1; i <= 12; ++i) options += (i > 1 ? "," : "") + std::string("opt") + std::to_string(i) + "x";
  auto s = Start({"select", "message=Pick?", options, "default=opt3x", "help=Pick one", "--",  //
                  "select", "message=Again?", options, "default=opt3x", "refuse=opt12x"});
  ASSERT_TRUE(s->expect("? Pick? [? for help]"));
  ASSERT_TRUE(s->expect("opt10x"));
  std::string first = s->consumed();
  EXPECT_NE(std::string::npos, first.find("  opt1x\n"));
  EXPECT_NE(std::string::npos, first.find("> opt3x\n"));
  EXPECT_EQ(std::string::npos, first.find("opt11x"));
  s->send("?");
  ASSERT_TRUE(s->expect("Pick one"));
  s->send("\x1b[B\r");
  ASSERT_TRUE(s->expect("? Pick? opt4x"));
  ASSERT_TRUE(s->expect("ANSWER[opt4x]"));

  // Down past the middle scrolls; End reaches the last; Up stops at the first.
  ASSERT_TRUE(s->expect("? Again? "));
  ASSERT_TRUE(s->expect("opt10x"));
  s->send("\x1b[F");
  ASSERT_TRUE(s->expect("? Again? "));
  ASSERT_TRUE(s->expect("> opt12x"));
  EXPECT_NE(std::string::npos, s->consumed().find("  opt3x\n"));
  EXPECT_EQ(std::string::npos, s->consumed().find("opt2x\n"));
  s->send("\r");
  ASSERT_TRUE(s->expect("X refused opt12x"));
  s->send("\x1b[5~\x1b[5~\x1b[A\x1b[A\r");
  ASSERT_TRUE(s->expect("ANSWER[opt1x]"));
  EXPECT_EQ(0, s->wait());
}

TEST_F(PromptOnPty, EditorRunsVisualElseEditorInAPrivateFileThatIsGone) {
  const std::string log = (box.root / "editor.log").string();
  auto editor = box.write("my tools/ed",
                          "#!/bin/sh\n"
                          "[ \"$1\" = \"--flag\" ] || exit 3\n"
                          "echo \"$2\" >> '" +
                              log +
                              "'\n"
                              "printf 'edited %s %s\\n' $(stat -c %a \"$2\" \"$(dirname \"$2\")\") >> \"$2\"\n",
                          0755);
  auto visual = box.write("visual", "#!/bin/sh\nprintf 'by visual' > \"$1\"\n", 0755);
  box.env("EDITOR", "'" + editor.string() + "' --flag");
  auto s = Start({"editor", "message=Text?", "default=first line", "hidedefault", "appenddefault", "required"});
  ASSERT_TRUE(s->expect("? Text? [Enter to launch editor]"));
  EXPECT_EQ(std::string::npos, s->consumed().find("first line"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[first lineedited 600 700\n]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  std::string file = testkit::ReadFile(log);
  ASSERT_FALSE(file.empty());
  file.pop_back();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path()));

  box.env("VISUAL", visual.string());
  s = Start({"editor", "message=Text?", "default=shown"});
  ASSERT_TRUE(s->expect("? Text? (shown) [Enter to launch editor]"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[by visual]"));
  EXPECT_EQ(0, s->wait());
}

TEST_F(PromptOnPty, EditorFailureEndsTheQuestionAndRemovesTheFile) {
  const std::string log = (box.root / "editor.log").string();
  auto editor = box.write("ed", "#!/bin/sh\necho \"$1\" > '" + log + "'\nexit 3\n", 0755);
  box.env("EDITOR", editor.string());
  auto s = Start({"editor", "message=Text?", "default=x", "appenddefault"});
  ASSERT_TRUE(s->expect("? Text? "));
  s->send("\r");
  ASSERT_TRUE(s->expect("ERROR[the editor \"" + editor.string() + "\" failed: exit status 3]"));
  EXPECT_EQ(1, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  std::string file = testkit::ReadFile(log);
  ASSERT_FALSE(file.empty());
  file.pop_back();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path()));
}

TEST_F(PromptOnPty, InterruptAndEndOfFileEndTheQuestionWithTheTerminalRestored) {
  const struct {
    std::string kind, keys, error;
  } cases[] = {
      {"input", "ab\x03", "interrupt"},
      {"select", "\x03", "interrupt"},
      {"password", "\x04", "EOF"},
      {"confirm", "\x04", "EOF"},
  };
  for (const auto& c : cases) {
    auto s = Start({c.kind, "message=Q?", "options=a,b"});
    ASSERT_TRUE(s->expect("? Q? ")) << c.kind;
    s->send(c.keys);
    EXPECT_TRUE(s->expect("ERROR[" + c.error + "]")) << c.kind;
    EXPECT_EQ(1, s->wait()) << c.kind;
    EXPECT_EQ("", s->lineModeOff());
  }
}

TEST_F(PromptOnPty, SignalsWhileWaitingRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    auto s = Start({"input", "message=Waiting?"});
    ASSERT_TRUE(s->expect("? Waiting? "));
    EXPECT_FALSE(s->attributes().c_lflag & ECHO) << "raw while asking";
    s->kill(sig);
    EXPECT_EQ(128 + sig, s->wait()) << sig;
    EXPECT_EQ("", s->lineModeOff());
  }
}

TEST_F(PromptOnPty, BlueprintTextsCannotSendControlSequences) {
  auto s = Start({"select", "message=Pick\x1b]0;owned\x07?", "options=a\x1b[2J,b", "default=b", "help=h\x1b[1A"});
  ASSERT_TRUE(s->expect("? Pick\\u001b]0;owned\\u0007? "));
  ASSERT_TRUE(s->expect("a\\u001b[2J"));
  s->send("?");
  ASSERT_TRUE(s->expect("h\\u001b[1A"));
  s->send("\r");
  EXPECT_TRUE(s->expect("ANSWER[b]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ(std::string::npos, s->raw().find("\x1b]0;"));
  EXPECT_EQ(std::string::npos, s->raw().find("\x1b[2J"));
}

TEST_F(PromptOnPty, WithoutATerminalEveryQuestionFailsAtOnce) {
  for (const char* kind : {"input", "password", "confirm", "select", "editor"}) {
    auto r = box.run(PROMPT_DRIVER, {kind, "message=Name?", "options=a"}, "some input\n");
    EXPECT_EQ(1, r.status) << kind;
    EXPECT_EQ("ERROR[cannot ask \"Name?\": standard input is not a terminal]\n", r.out) << kind;
  }
}

}  // namespace
