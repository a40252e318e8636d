// File prompts: the recorded line, and the script's answers for nobody watching.
#include "framework/file_dialog.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "framework/message_box.hpp"
#include "scripted_prompts.hpp"

using namespace orvek::framework;

namespace {

// Drives the file prompts with nobody at the screen: the fixture names a record file and a script
// file through the environment, the prompt writes its line to the one and takes its answer from
// the other. An empty result means that no file was chosen. The last test gives a script with a
// path rule to MessageBox.
class FileDialogTest : public ScriptedPrompts {
protected:
    FileDialogTest() : ScriptedPrompts("filedlg") {}
    static FilePrompt recording() {
        return {"Save As", "dat", "05-March-2024-1432-3.dat", "Data Files (*.dat)|*.dat|All Files (*.*)|*.*||",
                "/data/survey", false};
    }
};

}  // namespace

TEST_F(FileDialogTest, APromptIsRecordedByCaptionFilterAndDefaultName) {
    script("IDOK\n");
    (void)SaveFileName(nullptr, recording());
    (void)OpenFileName(nullptr, {"Open", "bmp", "", "Sonar Bitmaps (*.bmp)|*.bmp|All Files (*.*)|*.*||", "", false});
    // Only the first filter's label is recorded, and an empty default name still leaves its
    // separator.
    EXPECT_EQ(recorded(), "Save As|Data Files (*.dat)|05-March-2024-1432-3.dat\nOpen|Sonar Bitmaps (*.bmp)|\n");
}

TEST_F(FileDialogTest, TheScriptsFirstRuleThatSpeaksOfThePromptAnswersIt) {
    // IDOK takes the default name in the start folder, while rec2 gains both the folder and .dat.
    // A bare IDOK without a pattern chooses nothing.
    struct Case {
        const char* script;
        std::string answer;
    } cases[] = {
        // Answers alone are for message boxes: nobody chooses a file.
        {"IDOK\n", ""},
        {"Bitmaps=>/tmp/x.bmp\n", ""},
        {"Data Files=>/tmp/rec1.dat\nData Files=>/tmp/other.dat\n", "/tmp/rec1.dat"},
        {"Save As|Data=>rec2\n", "/data/survey/rec2.dat"},  // the start folder and the extension
        {"Save As=>IDOK\n", "/data/survey/05-March-2024-1432-3.dat"},
        {"Save As=>IDCANCEL\nSave As=>/tmp/never.dat\n", ""},
        {"# a comment\nSave As=>/tmp/a.log.dat\n", "/tmp/a.log.dat"},
    };
    for (const Case& c : cases) {
        script(c.script);
        EXPECT_EQ(SaveFileName(nullptr, recording()), c.answer) << c.script;
    }
}

TEST_F(FileDialogTest, MessageBoxesPassOverTheRulesThatNameFiles) {
    // The path rule stands first and matches the caption too, so getting IDCANCEL proves that the
    // search went on past it.
    script("Warning=>/tmp/rec1.dat\nWarning=>IDCANCEL\n");
    EXPECT_EQ(MessageBox("Invalid file.", "Warning", MB_OKCANCEL), IDCANCEL);
}
