// Fuzz target: Benthix documents from any bytes, opened by a host whose one sensor library is a
// stand-in of this target (so no library is loaded by name); a document that opens is saved and
// opened again with the same library, configuration and sensor data.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "benthix/benthix_doc.hpp"
#include "framework/archive.hpp"
#include "sensor/sensor.hpp"

namespace {

using orvek::framework::CArchive;
using orvek::framework::CArchiveException;
using orvek::framework::MemoryDevice;

/// A sensor whose configuration block is a count and a text.
struct StandIn : CSensor {
    uint32_t count = 0;
    std::string text;
    int StartSensor(QWidget*, QWidget*) override { return 1; }
    void Serialize(CArchive& ar) override {
        if (ar.IsStoring()) {
            ar << count;
            ar.WriteString(text);
        } else {
            ar >> count;
            ar >> text;
        }
    }
};

int alloc(void*, CSensor** out) {
    *out = new StandIn;
    return 1;
}
void release(CSensor* s) { delete s; }

struct Frame : benthix::DocumentFrame {
    bool status = true, tool = true;
    bool StatusBarVisible() const override { return status; }
    bool ToolBarVisible() const override { return tool; }
    void ShowStatusBar(bool show) override { status = show; }
    void ShowToolBar(bool show) override { tool = show; }
    void RecalcLayout() override {}
    bool StartIoTimer() override { return true; }
    QWidget* FrameWindow() const override { return nullptr; }
    void Redraw(QWidget*) override {}
    bool ChooseColour(COLORREF, COLORREF&) override { return false; }
};

struct Host {
    benthix::CBenthixApp app;
    Frame frame;
    Host() {
        ::setenv("ORVEK_MSGBOX_SCRIPT", "/dev/null", 1);
        app.SetIniPath(std::string(std::getenv("TEMP")) + "/Benthix-" + std::to_string(::getpid()) + ".ini");
        for (const char* name : {"SONAR", "ECHO"}) {
            auto lib = std::make_unique<benthix::CSensorLib>();
            lib->m_strName = name;
            lib->m_pAllocClass = alloc;
            lib->m_pFreeClass = release;
            app.m_mapLibs[name] = std::move(lib);
        }
    }
};

/// Opens a document from bytes; the document, or null when it did not open.
std::unique_ptr<benthix::CBenthixDoc> open(Host& host, const std::string& bytes) {
    auto doc = std::make_unique<benthix::CBenthixDoc>(host.app, host.frame);
    static int view;  // a view handle the stand-in never uses
    doc->AddView(reinterpret_cast<QWidget*>(&view));
    MemoryDevice dev(bytes);
    CArchive ar(dev, CArchive::load);
    try {
        if (doc->Serialize(ar) && doc->Sensor() != nullptr) return doc;
    } catch (const CArchiveException&) {}
    return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Host host;
    CSensor::EnableMultiDrop(0);
    auto doc = open(host, std::string(reinterpret_cast<const char*>(data), size));
    if (!doc) return 0;
    MemoryDevice out;
    {
        CArchive ar(out, CArchive::store);
        if (!doc->Serialize(ar)) __builtin_trap();
        ar.Flush();
    }
    auto again = open(host, out.data());
    if (!again || again->Library() != doc->Library() || again->Instance()->Config() != doc->Instance()->Config())
        __builtin_trap();
    const auto* a = static_cast<StandIn*>(doc->Sensor());
    const auto* b = static_cast<StandIn*>(again->Sensor());
    if (a->count != b->count || a->text != b->text) __builtin_trap();
    return 0;
}
