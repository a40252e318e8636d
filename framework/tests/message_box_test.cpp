// Message-box service: recording, scripted answers and default buttons for nobody watching.
#include "framework/message_box.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "scripted_prompts.hpp"

using namespace orvek::framework;

namespace {

// Calls MessageBox with nobody at the screen and checks the returned button or the recorded line.
// The fixture names the record file before each test; rules exist only where a test calls script,
// and otherwise the default button answers.
class MessageBoxTest : public ScriptedPrompts {
protected:
    MessageBoxTest() : ScriptedPrompts("msgbox") {}
};

}  // namespace

TEST_F(MessageBoxTest, RecordsCaptionAndTextWithLineBreaksEscaped) {
    MessageBox("End of file reached.\nRepeat playback?", "Notice", MB_YESNO);
    MessageBox("Invalid file.", "Warning");
    // The line break becomes a backslash and an n, which keeps each box on one line of the record.
    EXPECT_EQ(recorded(), "Notice|End of file reached.\\nRepeat playback?\nWarning|Invalid file.\n");
}

TEST_F(MessageBoxTest, ScriptAnswersByFirstMatchingRule) {
    // A bare answer has no pattern and fits any box, so it stands last as the fallback.
    script("# answers\nRepeat=>IDNO\nclients=>YES\nIDCANCEL\n");
    EXPECT_EQ(MessageBox("End of file reached.\nRepeat playback?", "Notice", MB_YESNO), IDNO);
    EXPECT_EQ(MessageBox("There are clients. Close?", "PX", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox("Anything else", "X", MB_OKCANCEL), IDCANCEL);
}

TEST_F(MessageBoxTest, WithoutAnyoneWatchingTheDefaultButtonAnswers) {
    EXPECT_EQ(MessageBox("t", "c", MB_YESNO), IDYES);
    EXPECT_EQ(MessageBox("t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
    EXPECT_EQ(MessageBox("t", "c", MB_OK | MB_ICONSTOP), IDOK);
}

TEST(MessageBoxAnswerTest, ParsesAnswerNames) {
    EXPECT_EQ(ParseAnswer("IDYES"), IDYES);
    EXPECT_EQ(ParseAnswer("no"), IDNO);
    EXPECT_EQ(ParseAnswer(" 2 "), IDCANCEL);
    // Zero is none of the button numbers, so it can mark an unknown name.
    EXPECT_EQ(ParseAnswer("maybe"), 0);
}
