// The broker's side of its window: every call copies what it needs and queues it for the window thread.
#include "window/window_bridge.hpp"

#include <cstdlib>

#include <QGuiApplication>

#include "window/list_view.hpp"
#include "window/main_frame.hpp"
#include "window/tree_view.hpp"

namespace px::window {

void WindowBridge::Attach(CMainFrame* frame) {
    m_frame = frame;
    // The program asks for the desktop with an off-screen fallback and takes its request out of
    // the environment again: a platform named there now was chosen by whoever started it.
    const QString platform = QGuiApplication::platformName();
    m_showsLog = std::getenv("QT_QPA_PLATFORM") != nullptr || (platform != "offscreen" && platform != "minimal");
}

void WindowBridge::PostLogLine(int severity, std::string line) {
    CMainFrame* f = m_frame;
    m_queue.Post([f, severity, line = std::move(line)] { f->List()->AddLine(severity, line); });
}

void WindowBridge::Exit() {
    CMainFrame* f = m_frame;
    m_queue.Post([f] { f->RequestClose(); });
}

void WindowBridge::Hide() {
    CMainFrame* f = m_frame;
    m_queue.Post([f] { f->HideWindow(); });
}

void WindowBridge::Show() {
    CMainFrame* f = m_frame;
    m_queue.Post([f] { f->ShowWindow(); });
}

TreeItem WindowBridge::AddHost(const CHost& host) {
    TreeItem id = Next();
    CMainFrame* f = m_frame;
    m_queue.Post([f, id, name = host.name] { f->Tree()->AddHost(id, name); });
    return id;
}

TreeItem WindowBridge::AddApplication(TreeItem hostItem, const CApplication& app) {
    TreeItem id = Next();
    CMainFrame* f = m_frame;
    m_queue.Post([f, hostItem, id, name = app.name] { f->Tree()->AddApplication(hostItem, id, name); });
    return id;
}

TreeItem WindowBridge::AddClient(TreeItem appItem, const CClient& client, bool withStats) {
    TreeItem id = Next();
    CMainFrame* f = m_frame;
    m_queue.Post([f, appItem, id, text = std::string(client.key.Instance()), withStats] {
        f->Tree()->AddClient(appItem, id, text, withStats);
    });
    return id;
}

TreeItem WindowBridge::AddPublication(TreeItem clientItem, const CPublication& pub) {
    TreeItem id = Next();
    CMainFrame* f = m_frame;
    m_queue.Post([f, clientItem, id, text = pub.key.ExactText()] { f->Tree()->AddPublication(clientItem, id, text); });
    return id;
}

TreeItem WindowBridge::AddSubscription(TreeItem clientItem, const CSubscription&, const std::string& text) {
    TreeItem id = Next();
    CMainFrame* f = m_frame;
    m_queue.Post([f, clientItem, id, text] { f->Tree()->AddSubscription(clientItem, id, text); });
    return id;
}

void WindowBridge::Remove(TreeItem item) {
    CMainFrame* f = m_frame;
    m_queue.Post([f, item] { f->Tree()->RemoveItem(item); });
}

}  // namespace px::window
