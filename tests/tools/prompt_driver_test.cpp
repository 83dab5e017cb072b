// The console questions on a pseudo-terminal, asked by prompt_driver.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/fakes/pty_session.h"
#include "tests/kit/run.h"
#include "tests/kit/sandbox.h"

namespace {

using testkit::PtySession;

class PromptOnPty : public ::testing::Test {
 protected:
  // Runs the driver on a pseudo-terminal through StartOnXterm, with the sandbox's environment and
  // working directory, at the window size that helper picks.
  std::unique_ptr<PtySession> Start(std::vector<std::string> args) {
    return testkit::StartOnXterm(PROMPT_DRIVER, std::move(args), box.environment(), box.cwd);
  }

  // Builds the session options by hand so a test can choose the window's rows and columns. TERM is
  // set to xterm to match the terminal Start uses.
  std::unique_ptr<PtySession> StartSized(std::vector<std::string> args, unsigned short rows, unsigned short cols) {
    testkit::PtyOptions options;
    options.program = PROMPT_DRIVER;
    options.args = std::move(args);
    options.env = box.environment();
    options.env["TERM"] = "xterm";
    options.cwd = box.cwd;
    options.rows = rows;
    options.cols = cols;
    return std::make_unique<PtySession>(options);
  }

  // The terminal is as the driver found it: line editing, echo and signals on.
  testkit::Sandbox box;
};

TEST_F(PromptOnPty, InputTakesTheDefaultRefusesUntilValidatorsPassAndShowsHelp) {
  // Each "--" starts another question in the same run, so one session answers all three in order,
  // each answer printed as ANSWER[...].
  auto s = Start({"input", "message=Name?", "default=abc", "help=Your name", "--",            //
                  "input", "message=Required?", "required", "refuse=bad", "odd=weird", "--",  //
                  "input", "message=Edited?"});
  ASSERT_TRUE(s->expect("? Name? (abc) [? for help]"));
  // "?" and Enter shows the help text instead of being taken as an answer; the bare Enter after it
  // takes the default abc.
  s->send("?\r");
  ASSERT_TRUE(s->expect("Your name"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[abc]"));

  ASSERT_TRUE(s->expect("? Required? "));
  // A refusal keeps the question open, so each line sent is a new try: empty input fails
  // "required", "bad" fails refuse and "weird" fails odd.
  s->send("\r");
  ASSERT_TRUE(s->expect("X Value is required"));
  s->send("bad\r");
  ASSERT_TRUE(s->expect("X refused bad"));
  s->send("weird\r");
  ASSERT_TRUE(s->expect("X odd weird"));
  s->send("  fine \r");
  // Leading and trailing spaces survive in the answer, so the input is not trimmed.
  ASSERT_TRUE(s->expect("ANSWER[  fine ]"));

  // Typing, moving and deleting: "hxelo" -> "hello".
  ASSERT_TRUE(s->expect("? Edited? "));
  s->send("hxelo");
  // With the cursor after "hxelo": three Left arrows put it after "hx", Backspace removes the x
  // ("helo"), Right moves past the e, typing l gives "hello", Ctrl-A goes to the start, Delete
  // removes the h, and H makes "Hello".
  s->send("\x1b[D\x1b[D\x1b[D\x7f\x1b[Cl\x01\x1b[3~H\r");
  ASSERT_TRUE(s->expect("ANSWER[Hello]"));
  EXPECT_EQ(0, s->wait());
  // An empty result means none of line editing, echo or signals was left switched off after the
  // driver exited.
  EXPECT_EQ("", s->lineModeOff());
}

TEST_F(PromptOnPty, PasswordEchoesOneStarPerCharacter) {
  // The message itself contains five stars, so the prompt shows the message text as given;
  // refuse=s3cret makes the first try fail.
  auto s = Start({"password", "message=Secret? (*****)", "refuse=s3cret"});
  ASSERT_TRUE(s->expect("? Secret? (*****) "));
  s->send("s3cret\r");
  ASSERT_TRUE(s->expect("X refused s3cret"));
  // The two middle bytes form one UTF-8 character, so the five bytes echo as four stars: one per
  // character, not per byte.
  s->send("p\xc3\xa4ss\r");
  ASSERT_TRUE(s->expect("? Secret? (*****) ****\n"));
  ASSERT_TRUE(s->expect("ANSWER[p\xc3\xa4ss]"));
  EXPECT_EQ(0, s->wait());
  // Only the driver's own line shows the answer.
  std::string shown = s->text();
  // The refused try is never echoed as a line of its own, and the accepted one appears nowhere
  // before the driver's ANSWER line.
  EXPECT_EQ(std::string::npos, shown.find("s3cret\n"));
  EXPECT_EQ(std::string::npos, shown.substr(0, shown.find("ANSWER[")).find("p\xc3\xa4ss"));
}

TEST_F(PromptOnPty, ConfirmTakesYesNoWordsInAnyCaseAndTheDefault) {
  auto s = Start({"confirm", "message=Go on?", "--", "confirm", "message=Sure?", "default=true", "--",  //
                  "confirm", "message=Really?", "default=true", "refuse=true"});
  // The capital letter marks the default: (y/N) with no default, (Y/n) with default=true.
  ASSERT_TRUE(s->expect("? Go on? (y/N) "));
  // Upper-case YES is accepted, and the finished line shows it as Yes.
  s->send("YES\r");
  ASSERT_TRUE(s->expect("? Go on? Yes"));
  ASSERT_TRUE(s->expect("ANSWER[true]"));
  ASSERT_TRUE(s->expect("? Sure? (Y/n) "));
  s->send("maybe\r");
  ASSERT_TRUE(s->expect("X please answer y, yes, n or no"));
  // A bare Enter after a refusal still takes the default.
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[true]"));
  ASSERT_TRUE(s->expect("? Really? (Y/n) "));
  s->send("\r");
  // The default goes through the validators too, so refuse=true rejects a bare Enter; "n" then
  // gives false.
  ASSERT_TRUE(s->expect("X refused true"));
  s->send("n\r");
  ASSERT_TRUE(s->expect("ANSWER[false]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ("", s->lineModeOff());
}

TEST_F(PromptOnPty, SelectShowsTenAroundTheCursorAndTakesTheOptionUnderIt) {
  std::string options = "options=";
  // Builds "options=opt1x,...,opt12x"; the x keeps opt1x from matching inside opt10x, opt11x or
  // opt12x.
  for (int i = 1; i <= 12; ++i) options += (i > 1 ? "," : "") + std::string("opt") + std::to_string(i) + "x";
  auto s = Start({"select", "message=Pick?", options, "default=opt3x", "help=Pick one", "--",  //
                  "select", "message=Again?", options, "default=opt3x", "refuse=opt12x"});
  ASSERT_TRUE(s->expect("? Pick? [? for help]"));
  // Once opt10x has arrived the first list is drawn: with the cursor on opt3x the window runs
  // opt1x to opt10x, without opt11x.
  ASSERT_TRUE(s->expect("opt10x"));
  std::string first = s->consumed();
  EXPECT_NE(std::string::npos, first.find("  opt1x\n"));
  EXPECT_NE(std::string::npos, first.find("> opt3x\n"));
  EXPECT_EQ(std::string::npos, first.find("opt11x"));
  s->send("?");
  ASSERT_TRUE(s->expect("Pick one"));
  // One Down arrow from the default opt3x moves to opt4x, and Enter takes that option.
  s->send("\x1b[B\r");
  ASSERT_TRUE(s->expect("? Pick? opt4x"));
  ASSERT_TRUE(s->expect("ANSWER[opt4x]"));

  // Down past the middle scrolls; End reaches the last; Up stops at the first.
  ASSERT_TRUE(s->expect("? Again? "));
  ASSERT_TRUE(s->expect("opt10x"));
  // End jumps to opt12x. The ten-line window then runs opt3x to opt12x, with an up arrow on its
  // top line and opt2x out of view.
  s->send("\x1b[F");
  ASSERT_TRUE(s->expect("? Again? "));
  ASSERT_TRUE(s->expect("> opt12x"));
  EXPECT_NE(std::string::npos, s->consumed().find("\u2191 opt3x\n"));
  EXPECT_EQ(std::string::npos, s->consumed().find("opt2x\n"));
  s->send("\r");
  ASSERT_TRUE(s->expect("X refused opt12x"));
  // Two PgUp and two Up from opt12x go more than eleven places, yet the answer is opt1x, so moving
  // up stops at the first option.
  s->send("\x1b[5~\x1b[5~\x1b[A\x1b[A\r");
  ASSERT_TRUE(s->expect("ANSWER[opt1x]"));
  EXPECT_EQ(0, s->wait());
}

using Lines = std::vector<std::string>;

// The driver's key for the options "NAME 1" to "NAME count".
std::string Options(const std::string& name, int count) {
  // E.g. Options("o", 3) gives "options=o 1,o 2,o 3".
  std::string out = "options=";
  for (int i = 1; i <= count; ++i) out += (i > 1 ? "," : "") + name + " " + std::to_string(i);
  return out;
}

TEST_F(PromptOnPty, SelectListsWhetherMoreOptionsLieAboveOrBelow) {
  auto s = Start({"select", "message=Pick?", Options("o", 25)});
  // Expected lines for a window of ten options starting at first. The cursor's "> " wins over the
  // top and bottom markers, and the footer counts the cursor's place out of 25.
  const auto frame = [](int first, int cursor, const std::string& top, const std::string& bottom) {
    Lines lines{"? Pick?"};
    for (int i = first; i < first + 10; ++i)
      lines.push_back((i == cursor      ? "> "
                       : i == first     ? top
                       : i == first + 9 ? bottom
                                        : "  ") +
                      "o " + std::to_string(i));
    lines.push_back("  [" + std::to_string(cursor) + " of 25, \u2191\u2193 PgUp PgDn to move, Enter to choose]");
    return lines;
  };
  // From 1 only the down marker shows. PgDn moves ten places to 11 and the window 6..15 has
  // markers both ways. End reaches 25 in the window 16..25 with only the up marker.
  const struct {
    std::string keys;
    Lines shown;
  } steps[] = {
      {"", frame(1, 1, "  ", "\u2193 ")},
      {"\x1b[6~", frame(6, 11, "\u2191 ", "\u2193 ")},
      {"\x1b[F", frame(16, 25, "\u2191 ", "  ")},
  };
  for (const auto& step : steps) {
    s->send(step.keys);
    // Waiting for the footer's end makes sure a whole frame was drawn before the screen is
    // compared.
    ASSERT_TRUE(s->expect("Enter to choose]")) << step.keys;
    EXPECT_EQ(step.shown, s->screen().Lines()) << testing::PrintToString(step.keys);
  }
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[o 25]"));
  EXPECT_EQ(0, s->wait());
  // After the answer the list and footer are gone, leaving the finished question line and the
  // ANSWER line.
  EXPECT_EQ((Lines{"? Pick? o 25", "ANSWER[o 25]"}), s->screen().Lines());

  // A list that fits shows the keys alone.
  s = Start({"select", "message=Pick?", "options=a,b"});
  ASSERT_TRUE(s->expect("Enter to choose]"));
  // When every option fits, the footer drops the position count and the PgUp PgDn keys.
  EXPECT_EQ((Lines{"? Pick?", "> a", "  b", "  [\u2191\u2193 to move, Enter to choose]"}), s->screen().Lines());
}

TEST_F(PromptOnPty, SelectRedrawnAfterAResizeLeavesNothingStale) {
  // The question's first line takes one row at 100 and 120 columns, two at 50;
  // so does every option.
  const std::string message(72, 'm');
  std::string options = "options=";
  // Each option is a number and 60 'o's, 63 or 64 columns with its two-column marker; like the
  // 74-column question line, it fits one row at 100 or 120 and wraps at 50.
  for (int i = 1; i <= 10; ++i) options += (i > 1 ? "," : "") + std::to_string(i) + std::string(60, 'o');
  const auto option = [](int i) { return std::to_string(i) + std::string(60, 'o'); };
  // The previous question and its answer stay above, and all ten options are listed because the
  // window holds ten.
  const auto frame = [&](int cursor) {
    Lines lines{"? Name? Ada", "ANSWER[Ada]", "? " + message};
    for (int i = 1; i <= 10; ++i) lines.push_back((i == cursor ? "> " : "  ") + option(i));
    lines.push_back("  [\u2191\u2193 to move, Enter to choose]");
    return lines;
  };
  auto s = StartSized({"input", "message=Name?", "--", "select", "message=" + message, options}, 40, 100);
  ASSERT_TRUE(s->expect("? Name? "));
  s->send("Ada\r");
  ASSERT_TRUE(s->expect("ANSWER[Ada]"));
  ASSERT_TRUE(s->expect("Enter to choose]"));
  EXPECT_EQ(frame(1), s->screen().Lines());

  const struct {
    unsigned short cols;
    int cursor;
  } steps[] = {{50, 2}, {120, 3}, {50, 4}};
  for (const auto& step : steps) {
    // The window's change alone redraws; so does the key after it.
    s->resize(40, step.cols);
    ASSERT_TRUE(s->expect("Enter to choose]")) << step.cols;
    // After the resize alone the cursor is still where the last step left it, one above this
    // step's target.
    EXPECT_EQ(frame(step.cursor - 1), s->screen().Lines()) << step.cols;
    s->send("\x1b[B");
    ASSERT_TRUE(s->expect("Enter to choose]")) << step.cols;
    EXPECT_EQ(frame(step.cursor), s->screen().Lines()) << step.cols;
  }
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[" + option(4) + "]"));
  EXPECT_EQ(0, s->wait());
  // The finished line joins the message and the chosen option with one space, and nothing stale
  // from the wider or narrower frames is left.
  EXPECT_EQ((Lines{"? Name? Ada", "ANSWER[Ada]", "? " + message + " " + option(4), "ANSWER[" + option(4) + "]"}),
            s->screen().Lines());
}

TEST_F(PromptOnPty, SelectTallerThanTheWindowShowsWhatFitsUnderTheQuestion) {
  // 30 columns, 12 rows: the question, every option and the keys take two rows
  // each, so all ten would push the question off the top.
  std::string options = "options=";
  for (int i = 1; i <= 10; ++i)
    options += (i > 1 ? "," : "") + std::string("option number ") + std::to_string(i) + " out of the ten";
  const std::string head = "? Which one of these do you like?";
  // At 30 columns the 33-character question and each option of 31 or 32 characters wrap to two
  // rows.
  auto s = StartSized({"select", "message=Which one of these do you like?", options, "help=Any"}, 12, 30);
  for (int step = 0; step <= 10; ++step) {
    // Step 0 sends nothing and checks the first frame, steps 1 to 9 move down one each, and step
    // 10 sends "?" to show the help with the cursor still on the tenth option.
    const std::string keys = step == 0 ? "" : step == 10 ? "?" : "\x1b[B";
    s->send(keys);
    ASSERT_TRUE(s->expect("Enter to choose]")) << step;
    const testkit::Screen screen = s->screen();
    const Lines rows = screen.Rows();
    // Only the first 30 characters, one row's width, are compared for the top row.
    EXPECT_EQ(head.substr(0, 30), rows.front()) << step;
    // Nothing scrolled off above the question, and no line shows twice.
    const Lines lines = screen.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(head + " [? for help]", lines.front()) << step;
    // The set is as large as the list only when no line is drawn twice.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), lines.size()) << step;
    // The cursor is on option step+1 for steps 0 to 9; the help key at step 10 does not move it,
    // so min keeps it at 10.
    const std::string cursor = "> option number " + std::to_string(std::min(step, 9) + 1) + " out of the ten";
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), cursor)) << step;
    if (step == 10) {
      EXPECT_EQ("  Any", lines[1]);
    }
  }
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[option number 10 out of the ten]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ((Lines{head + " option number 10 out of the ten", "ANSWER[option number 10 out of the ten]"}),
            s->screen().Lines());
}

TEST_F(PromptOnPty, EditorRunsVisualElseEditorInAPrivateFileThatIsGone) {
  const std::string log = (box.root / "editor.log").string();
  // The script exits 3 unless its first argument is --flag, so the quoted path with a space in
  // EDITOR must be split honouring the quotes. It logs the file path, then appends the octal modes
  // of the file and its directory.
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
  // "first line" was written to the file without a newline before the editor ran, then the script
  // added its line: mode 600 for the file and 700 for its directory.
  ASSERT_TRUE(s->expect("ANSWER[first lineedited 600 700\n]"));
  EXPECT_EQ(0, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  std::string file = testkit::ReadFile(log);
  ASSERT_FALSE(file.empty());
  // Drops the newline echo put after the path.
  file.pop_back();
  // The file and the directory it was made in are both gone once the question ends.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path()));

  // With both set, VISUAL runs instead of EDITOR. Its script overwrites the file, so the answer is
  // its text alone.
  box.env("VISUAL", visual.string());
  s = Start({"editor", "message=Text?", "default=shown"});
  // Without hidedefault the default shows in parentheses.
  ASSERT_TRUE(s->expect("? Text? (shown) [Enter to launch editor]"));
  s->send("\r");
  ASSERT_TRUE(s->expect("ANSWER[by visual]"));
  EXPECT_EQ(0, s->wait());
  // One finished line, as every other question leaves.
  EXPECT_EQ((Lines{"? Text? <Received>", "ANSWER[by visual]"}), s->screen().Lines());
}

TEST_F(PromptOnPty, EditorFailureEndsTheQuestionAndRemovesTheFile) {
  const std::string log = (box.root / "editor.log").string();
  // Logs the path it was given and exits 3.
  auto editor = box.write("ed", "#!/bin/sh\necho \"$1\" > '" + log + "'\nexit 3\n", 0755);
  box.env("EDITOR", editor.string());
  auto s = Start({"editor", "message=Text?", "default=x", "appenddefault"});
  ASSERT_TRUE(s->expect("? Text? "));
  s->send("\r");
  // The error quotes the editor command and its exit status, and the driver exits 1.
  ASSERT_TRUE(s->expect("ERROR[the editor \"" + editor.string() + "\" failed: exit status 3]"));
  EXPECT_EQ(1, s->wait());
  EXPECT_EQ("", s->lineModeOff());
  std::string file = testkit::ReadFile(log);
  ASSERT_FALSE(file.empty());
  file.pop_back();
  // Even on failure the directory made for the file is removed.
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
    // The same arguments serve every kind, and options=a,b lets select start.
    auto s = Start({c.kind, "message=Q?", "options=a,b"});
    ASSERT_TRUE(s->expect("? Q? ")) << c.kind;
    // In raw mode Ctrl-C reaches the driver as input and ends the question as an interrupt, and
    // Ctrl-D as EOF; "ab" typed first shows a partial answer does not change that.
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
    // Echo is off while asking, so the driver has left line mode. The signal must still restore
    // the terminal.
    EXPECT_FALSE(s->attributes().c_lflag & ECHO) << "raw while asking";
    s->kill(sig);
    // The exit status is 128 plus the signal number, e.g. 143 for SIGTERM.
    EXPECT_EQ(128 + sig, s->wait()) << sig;
    EXPECT_EQ("", s->lineModeOff());
  }
}

TEST_F(PromptOnPty, BlueprintTextsCannotSendControlSequences) {
  // The message, an option and the help each carry an escape sequence.
  auto s = Start({"select", "message=Pick\x1b]0;owned\x07?", "options=a\x1b[2J,b", "default=b", "help=h\x1b[1A"});
  ASSERT_TRUE(s->expect("? Pick\\u001b]0;owned\\u0007? "));
  ASSERT_TRUE(s->expect("a\\u001b[2J"));
  s->send("?");
  ASSERT_TRUE(s->expect("h\\u001b[1A"));
  s->send("\r");
  EXPECT_TRUE(s->expect("ANSWER[b]"));
  EXPECT_EQ(0, s->wait());
  // The raw output is searched, not just the rendered screen, so the sequences never reached the
  // terminal.
  EXPECT_EQ(std::string::npos, s->raw().find("\x1b]0;"));
  EXPECT_EQ(std::string::npos, s->raw().find("\x1b[2J"));
}

TEST_F(PromptOnPty, WithoutATerminalEveryQuestionFailsAtOnce) {
  for (const char* kind : {"input", "password", "confirm", "select", "editor"}) {
    // Standard input is a string, not a terminal, so every kind fails at once with status 1 and
    // the same message.
    auto r = box.run(PROMPT_DRIVER, {kind, "message=Name?", "options=a"}, "some input\n");
    EXPECT_EQ(1, r.status) << kind;
    EXPECT_EQ("ERROR[cannot ask \"Name?\": standard input is not a terminal]\n", r.out) << kind;
  }
}

}  // namespace
