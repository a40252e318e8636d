// File prompts: recording, scripted answers, and the Qt dialog when someone can see it.
#include "framework/file_dialog.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>
#include <QThread>

#include "framework/message_box.hpp"
#include "prompt_script.hpp"

namespace orvek::framework {

namespace {

// Asks for one file name to open or save. The prompt is reduced to one line and recorded, then a
// script answers if one is named, and only without a script does the Qt dialog open. An empty
// result stands for no file: the prompt was cancelled, no rule matched, or no dialog could be
// shown.
QString latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

/// The filter's names: "A (*.a)|*.a|B (*.*)|*.*||" -> {"A (*.a)", "B (*.*)"}.
QStringList filter_names(const std::string& filter) {
    // Names and patterns alternate, hence the step of two below; the patterns can go because Qt
    // reads them from the brackets in the name.
    const QStringList parts = latin1(filter).split('|', Qt::SkipEmptyParts);
    QStringList names;
    for (qsizetype i = 0; i < parts.size(); i += 2) names << parts[i];
    return names;
}

/// A name without an extension gets the default one; a relative name lies in the start folder.
std::string completed(std::string name, const FilePrompt& p) {
    if (name.empty()) return name;
    const std::size_t slash = name.find_last_of('/');
    // Only the last path part is searched for a dot: with the default "txt", "/a.b/run" becomes
    // "/a.b/run.txt".
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!p.defaultExtension.empty() && base.find('.') == std::string::npos) name += "." + p.defaultExtension;
    if (name[0] != '/' && !p.directory.empty()) name = p.directory + "/" + name;
    return name;
}

/// The script's answer ("" for cancelled), or nothing when there is no script.
bool scripted(const FilePrompt& p, const std::string& line, std::string& out) {
    if (!prompt_script::Present()) return false;
    out.clear();
    for (const prompt_script::Rule& rule : prompt_script::Rules()) {
        // Speaks is false for a rule without "=>", so bare answers serve message boxes only.
        if (!rule.Speaks(line)) continue;
        // A button name is not taken as a file name: OK and YES accept the default name, and the
        // others cancel with an empty answer. Text that ParseAnswer does not know is the file name
        // itself.
        switch (ParseAnswer(rule.answer)) {
        case 0: out = completed(rule.answer, p); return true;
        case IDOK:
        case IDYES: out = completed(p.defaultName, p); return true;
        default: return true;
        }
    }
    return true;
}

std::string ask(QWidget* parent, const FilePrompt& p, bool save) {
    const std::string line = FilePromptLine(p);
    prompt_script::Record(line);
    std::string answer;
    if (scripted(p, line, answer)) return answer;
    QCoreApplication* app = QCoreApplication::instance();
    // Widgets need a QApplication and its own thread; elsewhere the prompt ends with no file.
    if (app == nullptr || qobject_cast<QApplication*>(app) == nullptr || QThread::currentThread() != app->thread())
        return {};
    QFileDialog dialog(parent, latin1(p.caption), latin1(p.directory), filter_names(p.filter).join(";;"));
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(latin1(p.defaultExtension));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(save && p.overwritePrompt));
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!p.defaultName.empty()) dialog.selectFile(latin1(p.defaultName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toLocal8Bit().toStdString();
}

}  // namespace

// Script rules are matched against this line, such as "Open|Text (*.txt)|run.txt"; without a
// filter the middle part is empty.
std::string FilePromptLine(const FilePrompt& p) {
    const QStringList names = filter_names(p.filter);
    const std::string first = names.isEmpty() ? std::string() : names.front().toLatin1().toStdString();
    return prompt_script::OneLine(p.caption) + "|" + prompt_script::OneLine(first) + "|" +
           prompt_script::OneLine(p.defaultName);
}

std::string OpenFileName(QWidget* parent, const FilePrompt& prompt) { return ask(parent, prompt, false); }
std::string SaveFileName(QWidget* parent, const FilePrompt& prompt) { return ask(parent, prompt, true); }

}  // namespace orvek::framework
