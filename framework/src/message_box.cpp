// Message boxes: recording, scripted answers, and the Qt dialog when someone can see it.
#include "framework/message_box.hpp"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "platform/settings.hpp"
#include "prompt_script.hpp"

namespace orvek::framework {

namespace {

// Puts a question to the user, or answers it when nobody can. MessageBox makes one "title|text"
// line, records it, and then takes the first way open to it: the script, the Qt dialog, or a line
// on the standard error with the default answer. A script therefore wins even where a window could
// be shown. The record and the script are files named by environment variables, and the file
// prompts share them through prompt_script.
std::mutex g_captionLock;
std::string g_caption;

/// The scripted answer for this box, or 0 when there is no script.
int scripted_answer(const std::string& line, unsigned type) {
    if (!prompt_script::Present()) return 0;
    for (const prompt_script::Rule& rule : prompt_script::Rules()) {
        // Rules are tried in file order and a bare answer fits any box, so conditional rules must
        // stand above it to have effect.
        if (rule.conditional && !rule.Speaks(line)) continue;
        // An answer that names no button, such as a file name meant for a file prompt, yields 0
        // and the search goes on.
        if (int a = ParseAnswer(rule.answer)) return a;
    }
    // A script is present but says nothing of this box: nobody is there to see it.
    return DefaultAnswer(type);
}

int show_qt(QWidget* parent, const std::string& text, const std::string& caption, unsigned type) {
    QMessageBox box(parent);
    box.setWindowTitle(QString::fromLatin1(caption.data(), static_cast<int>(caption.size())));
    box.setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
    switch (type & MB_ICONMASK) {
    case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
    case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
    case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
    case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
    default: break;
    }
    using B = QMessageBox::StandardButton;
    struct Choice {
        B button;
        int answer;
    };
    // The order matters: entry 1 is the button MB_DEFBUTTON2 selects, and it must agree with
    // DefaultAnswer, so that a shown box and an unattended one have the same default.
    Choice choices[3]{};
    int n = 0;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        choices[0] = {B::Ok, IDOK};
        choices[1] = {B::Cancel, IDCANCEL};
        n = 2;
        break;
    case MB_ABORTRETRYIGNORE:
        choices[0] = {B::Abort, IDABORT};
        choices[1] = {B::Retry, IDRETRY};
        choices[2] = {B::Ignore, IDIGNORE};
        n = 3;
        break;
    case MB_YESNOCANCEL:
        choices[0] = {B::Yes, IDYES};
        choices[1] = {B::No, IDNO};
        choices[2] = {B::Cancel, IDCANCEL};
        n = 3;
        break;
    case MB_YESNO:
        choices[0] = {B::Yes, IDYES};
        choices[1] = {B::No, IDNO};
        n = 2;
        break;
    case MB_RETRYCANCEL:
        choices[0] = {B::Retry, IDRETRY};
        choices[1] = {B::Cancel, IDCANCEL};
        n = 2;
        break;
    default:
        choices[0] = {B::Ok, IDOK};
        n = 1;
        break;
    }
    QMessageBox::StandardButtons buttons;
    for (int i = 0; i < n; ++i) buttons |= choices[i].button;
    box.setStandardButtons(buttons);
    const int def = ((type & MB_DEFBUTTON2) && n > 1) ? 1 : 0;
    box.setDefaultButton(choices[def].button);
    const auto pressed = static_cast<B>(box.exec());
    for (int i = 0; i < n; ++i) {
        if (choices[i].button == pressed) return choices[i].answer;
    }
    // Closed by the window manager: the answer of Escape.
    return n == 1 ? IDOK : ((type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDCANCEL);
}

}  // namespace

int DefaultAnswer(unsigned type) noexcept {
    const bool second = (type & MB_DEFBUTTON2) != 0;
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
    case MB_ABORTRETRYIGNORE: return second ? IDRETRY : IDABORT;
    case MB_YESNOCANCEL: return second ? IDNO : IDYES;
    case MB_YESNO: return second ? IDNO : IDYES;
    case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
    default: return IDOK;
    }
}

// Blanks are dropped, letters raised and a leading "ID" cut: " id yes" becomes "IDYES", then
// "YES". A single digit from 1 to 7 is taken as the answer's number. 0 means that no button was
// named, and the callers for boxes and file prompts both rely on it.
int ParseAnswer(std::string_view name) noexcept {
    std::string s;
    for (char c : name) {
        if (c != ' ' && c != '\t') s += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    if (s.rfind("ID", 0) == 0) s = s.substr(2);
    static constexpr struct {
        const char* name;
        int value;
    } kAnswers[] = {
        {"OK", IDOK},         {"CANCEL", IDCANCEL}, {"ABORT", IDABORT}, {"RETRY", IDRETRY},
        {"IGNORE", IDIGNORE}, {"YES", IDYES},       {"NO", IDNO},
    };
    for (const auto& a : kAnswers) {
        if (s == a.name) return a.value;
    }
    if (s.size() == 1 && s[0] >= '1' && s[0] <= '7') return s[0] - '0';
    return 0;
}

void SetApplicationCaption(std::string_view caption) {
    std::lock_guard<std::mutex> lock(g_captionLock);
    g_caption.assign(caption);
}

int MessageBox(QWidget* parent, std::string_view text, std::string_view caption, unsigned type) {
    std::string title(caption);
    if (title.empty()) {
        // The lock ends with the copy. Held across the box, it would block a second box without a
        // caption opened from the first one's event loop.
        std::lock_guard<std::mutex> lock(g_captionLock);
        title = g_caption;
    }
    const std::string line = prompt_script::OneLine(title) + "|" + prompt_script::OneLine(text);
    prompt_script::Record(line);
    if (int answer = scripted_answer(line, type)) return answer;
    QCoreApplication* app = QCoreApplication::instance();
    // A worker thread or a program without a QApplication cannot show the box; it prints the text
    // and goes on with the default answer.
    if (app != nullptr && qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread()) {
        return show_qt(parent, std::string(text), title, type);
    }
    // One line on the standard error: the box's line breaks become blanks ("TIME: TIME is already running.").
    std::string said;
    for (char c : text) {
        if (c == '\r') continue;
        said += c == '\n' ? ' ' : c;
    }
    std::fprintf(stderr, "%s: %s\n", title.c_str(), said.c_str());
    return DefaultAnswer(type);
}

namespace prompt_script {

// Backslashes are not escaped, and rules are matched against this form, so a script must write a
// line break as the two characters \n.
std::string OneLine(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\r') continue;
        else out += c;
    }
    return out;
}

void Record(const std::string& line) {
    const char* path = std::getenv(settings::kMsgBoxRecord);
    if (path == nullptr || *path == '\0') return;
    // One write of the whole line with O_APPEND, so boxes of several processes never interleave.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Recording is best effort: a failed open or write changes nothing for the prompt.
    if (fd < 0) return;
    const std::string text = line + "\n";
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Only the variable is looked at, not the file. A path that cannot be opened still counts as a
// script, one without rules, so boxes take their default answers and file prompts are cancelled.
bool Present() {
    const char* path = std::getenv(settings::kMsgBoxScript);
    return path != nullptr && *path != '\0';
}

std::vector<Rule> Rules() {
    std::vector<Rule> rules;
    if (!Present()) return rules;
    std::ifstream in(std::getenv(settings::kMsgBoxScript), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        Rule r;
        // The first "=>" splits the line and blanks around it are kept, so "Open=> a.txt" gives a
        // file name with a leading blank. A line starting with "=>" has an empty substring, which
        // is found in any prompt.
        const auto arrow = line.find("=>");
        if (arrow == std::string::npos) {
            r.answer = line;
        } else {
            r.conditional = true;
            r.substring = line.substr(0, arrow);
            r.answer = line.substr(arrow + 2);
        }
        rules.push_back(std::move(r));
    }
    return rules;
}

}  // namespace prompt_script

}  // namespace orvek::framework
