// Sonar settings: the configuration block byte for byte, refused versions, older blocks, the
// profile keys and custom palette files.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "framework/archive.hpp"
#include "sensor/ui_services.hpp"
#include "sonar/config.hpp"
#include "sonar/sonar.hpp"
#include "sonar/sonar_gr.hpp"
#include "sonar/sonar_services.hpp"
#include "box_ui.hpp"

namespace {

using orvek::framework::CArchiveException;
using orvek::framework::MemoryDevice;

/// Little-endian bytes written by hand, to compare with what the sonar writes.
struct Bytes {
    std::string b;
    Bytes& u8(unsigned v) {
        b.push_back(static_cast<char>(v & 0xFF));
        return *this;
    }
    // Low byte first: 0x1234 becomes 34 12. u8 masks its argument, so the upper bits need no
    // clearing here.
    Bytes& u16(unsigned v) { return u8(v).u8(v >> 8); }
    Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // Writes the bit pattern of the double, low half first: 12.5 becomes six zero bytes, then 29
    // 40.
    Bytes& f64(double d) {
        uint64_t v;
        std::memcpy(&v, &d, 8);
        return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32));
    }
    // One length byte, then the characters with no terminator: "GPS1" becomes 04 47 50 53 31. It
    // suits short texts only, since a length byte of 0xFF introduces a wider length field.
    Bytes& text(const std::string& s) {
        u8(static_cast<unsigned>(s.size()));
        b += s;
        return *this;
    }
    Bytes& zeros(int n) {
        b.append(static_cast<std::size_t>(n), '\0');
        return *this;
    }
};

// Gives each test a folder, a profile path inside it and a recorder for message boxes. The helpers
// store a sonar to a string and load one from a string, so tests can compare or damage the bytes
// between the two.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep test processes that run at the same time out of
        // each other's folders.
        dir =
            std::filesystem::temp_directory_path() / ("sonarcore-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        sonar::set_profile_path((dir / "Benthix.ini").string());
        orvek::sensor::set_ui(&ui);
        // The custom colours are global and loading a block overwrites them, so they are saved
        // here and put back in TearDown.
        std::memcpy(saved, g_CustomColours, sizeof saved);
    }
    void TearDown() override {
        std::memcpy(g_CustomColours, saved, sizeof saved);
        // The recorder is a member of the fixture, so the global pointer to it must be cleared
        // before the fixture goes.
        orvek::sensor::set_ui(nullptr);
        sonar::set_profile_path("");
        std::filesystem::remove_all(dir);
    }
    static std::unique_ptr<CSonar> make() {
        auto s = std::make_unique<CSonar>();
        s->SetAddressId(const_cast<char*>(""));
        return s;
    }
    static std::string store(CSonar& s) {
        MemoryDevice dev;
        CArchive ar(dev, CArchive::store);
        s.Serialize(ar);
        return dev.data();
    }
    // A CArchiveException from Serialize passes through to the caller, which the tests of cut
    // blocks rely on.
    static void load(CSonar& s, const std::string& bytes) {
        MemoryDevice dev(bytes);
        CArchive ar(dev, CArchive::load);
        s.Serialize(ar);
    }
    /// Version blocks 1 to 3 of a record (block 1 last), as the sonar writes them.
    static void block1(Bytes& x, const CSubseaCfg& c) {
        // The order and width of the fields are the format itself. They add up to 48 bytes: three
        // of 4, ten of 1 and thirteen of 2.
        x.u32(c.m_bSimulate)
            .u8(c.m_nTvgLaw)
            .u8(c.m_nBits)
            .u8(c.m_nScanRate)
            .u8(c.m_nScanMode)
            .u8(c.m_nUnits)
            .u8(c.m_nHeadAxis)
            .u16(c.m_nRange)
            .u8(c.m_nGain)
            .u8(c.m_bAutoGain)
            .u8(c.m_nTxPower)
            .u8(c.m_nHeadType)
            .u16(c.m_nSamples)
            .u16(c.m_nHeadOffset)
            .u16(c.m_nSpeedOfSound)
            .u16(c.m_nSectorCentre)
            .u16(c.m_nSectorSize)
            .u16(c.m_nWindowStart)
            .u16(c.m_nWindowEnd)
            .u16(c.m_nCmd23Value)
            .u16(c.m_nCmd0Value)
            .u16(c.m_nFreqValue18)
            .u16(c.m_nFreqValue19)
            .u16(c.m_nScanStep)
            .u32(c.m_bReverse)
            .u32(c.m_bSound);
    }

    std::filesystem::path dir;
    BoxUi ui;
    COLORREF saved[16];
};

}  // namespace

TEST_F(ConfigTest, BlockIsWrittenByteForByteAndReadBack) {
    auto a = make();
    CSubseaCfg& c = *a->m_pCfg;
    c.m_nGain = 40;
    c.m_bAutoGain = 0;
    c.m_nRange = 30;
    c.m_nSectorCentre = 45;
    c.m_nSectorSize = 120;
    c.m_nScanMode = 1;
    c.m_nNetworkMode = 1;
    c.m_strServerKey = "hostA:BX.SONAR:2:PRX~SonarData";
    a->m_Tracker.m_dVerticalAngle = 12.5;
    a->m_Tracker.m_dOffsetX = -1.25;
    a->m_Tracker.m_nImageThreshold = 77;
    a->m_strPositionInput = "GPS1";
    a->m_strDepthInput = "";
    a->m_strHeadingInput = "GYRO";
    a->m_pLink->m_nRxPort = 3;
    a->m_pLink->m_nTxPort = 4;
    // Three different channel values, so that a swapped byte order in the palette would show.
    g_CustomColours[5] = RGB(1, 2, 3);

    Bytes x;
    // The record opens with its version, 6; the blocks of the newer versions follow, and block 1
    // comes last.
    x.u32(6);
    // The tracker block has a version of its own, 1, then four doubles, three input names, the
    // threshold and 160 zero bytes.
    x.u32(1).f64(12.5).f64(-1.25).f64(0).f64(0).text("GPS1").text("").text("GYRO").u32(77).zeros(160);
    x.u8(c.m_nSubseaUnitType).u8(a->m_nVideoMode).u32(a->m_bVideoEnable).u8(a->m_nCommsMode);
    x.u8(1).text("hostA:BX.SONAR:2:PRX~SonarData");
    x.u16(c.m_nFrequency);
    x.u32(a->IsControlPanelVisible());
    block1(x, c);
    const std::size_t versionBlocks = x.b.size();
    // 270 bytes is the size with all four texts empty; "GPS1" and "GYRO" add 4 each and the server
    // key 30, which makes 308.
    EXPECT_EQ(versionBlocks, 270u + 4 + 4 + 30);
    x.u32(1).u32(3).u32(4);                   // I/O block
    x.u32(2).u16(0).u8(0).u8(4).u8(0).u8(0);  // graphics block of the kept display object
    // Each colour takes three bytes, red first, so entry 5 is written as 01 02 03.
    for (COLORREF col : g_CustomColours) x.u8(col & 0xFF).u8((col >> 8) & 0xFF).u8((col >> 16) & 0xFF);
    x.u32(0);  // markers
    const std::string bytes = store(*a);
    ASSERT_EQ(bytes, x.b);

    auto b = make();
    // Both sonars share the global palette. Without clearing the entry, the later check would pass
    // even if loading left the colours alone.
    g_CustomColours[5] = 0;
    load(*b, bytes);
    EXPECT_TRUE(ui.texts.empty());
    const CSubseaCfg& r = *b->m_pCfg;
    EXPECT_EQ(r.m_nGain, 40);
    EXPECT_EQ(r.m_bAutoGain, 0);
    EXPECT_EQ(r.m_nRange, 30);
    EXPECT_EQ(r.m_nSectorCentre, 45);
    EXPECT_EQ(r.m_nSectorSize, 120);
    EXPECT_EQ(r.m_nNetworkMode, 1);
    EXPECT_EQ(r.m_strServerKey, "hostA:BX.SONAR:2:PRX~SonarData");
    EXPECT_EQ(b->m_Tracker.m_dVerticalAngle, 12.5);
    EXPECT_EQ(b->m_Tracker.m_nImageThreshold, 77u);
    EXPECT_EQ(b->m_strHeadingInput, "GYRO");
    EXPECT_EQ(b->m_pLink->m_nRxPort, 3u);
    EXPECT_EQ(b->m_pLink->m_nTxPort, 4u);
    EXPECT_EQ(g_CustomColours[5], RGB(1, 2, 3));
    // Storing the loaded sonar again also covers the fields that have no check of their own above.
    EXPECT_EQ(store(*b), bytes);
}

TEST_F(ConfigTest, OtherVersionsAndDamagedBlocksChangeNothing) {
    auto a = make();
    a->m_pCfg->m_nGain = 55;
    const std::string good = store(*a);
    // One version below and two above the current 6.
    for (uint32_t v : {0u, 7u, 0xFFFFFFFFu}) {
        auto b = make();
        const uint8_t gain = b->m_pCfg->m_nGain;
        std::string bytes = good;
        bytes[0] = static_cast<char>(v & 0xFF);
        // Rewrites the four version bytes: 7 gives 07 00 00 00, and 0xFFFFFFFF gives FF four
        // times.
        bytes[1] = bytes[2] = bytes[3] = static_cast<char>((v >> 8) & 0xFF);
        // The recorder collects over the whole test, so it is emptied to count the messages of
        // this load alone.
        ui.texts.clear();
        load(*b, bytes);
        ASSERT_EQ(ui.texts.size(), 1u) << v;
        EXPECT_EQ(ui.texts[0], sonar::kTextBadConfigVersion);
        EXPECT_EQ(b->m_pCfg->m_nGain, gain);
    }
    // A block cut short anywhere in its version blocks is an archive error and keeps the record.
    for (std::size_t cut : {3u, 10u, 150u, 215u, 260u}) {
        auto b = make();
        const uint8_t gain = b->m_pCfg->m_nGain;
        EXPECT_THROW(load(*b, good.substr(0, cut)), CArchiveException) << cut;
        EXPECT_EQ(b->m_pCfg->m_nGain, gain);
    }
    // A text length beyond the block is refused, not allocated.
    {
        auto b = make();
        // 0xFF and then 0xFFFF lead on to a 32-bit length, here 0x7FFFFFFF, with no characters
        // behind it.
        EXPECT_THROW(load(*b, Bytes{}.u32(6).u32(1).f64(0).f64(0).f64(0).f64(0).u8(0xFF).u16(0xFFFF).u32(0x7FFFFFFF).b),
                     CArchiveException);
    }
    // Values outside their domains are brought back by the record's check.
    {
        auto b = make();
        Bytes x;
        CSubseaCfg c = *a->m_pCfg;
        c.m_nHeadType = 9;
        c.m_nBits = 0;
        c.m_nSamples = 5000;
        c.m_nSpeedOfSound = 0;
        // A version 3 record goes from its version straight to the frequency, the panel flag and
        // block 1.
        x.u32(3).u16(c.m_nFrequency).u32(0);
        block1(x, c);
        // The unknown graphics version is met after the settings have been taken, so this load
        // both corrects the values and gives one message.
        x.u32(1).u32(0).u32(0).u32(7);  // I/O, then a graphics block of an unknown version
        ui.texts.clear();
        load(*b, x.b);
        // The checks ask for a valid value and leave open which one replaces the bad one.
        EXPECT_TRUE(sonar::valid_head_type(b->m_pCfg->m_nHeadType));
        EXPECT_TRUE(sonar::valid_bits(b->m_pCfg->m_nBits));
        EXPECT_TRUE(sonar::valid_samples(b->m_pCfg->m_nSamples));
        EXPECT_TRUE(sonar::valid_speed_of_sound(b->m_pCfg->m_nSpeedOfSound));
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_EQ(ui.texts[0], sonar::kTextBadGraphicsVersion);
    }
}

TEST_F(ConfigTest, OlderBlocksAndOlderServerKeys) {
    auto a = make();
    a->m_pCfg->m_nGain = 33;
    // Version 3: no network, unit or tracker blocks; the network goes off.
    {
        auto b = make();
        // Set to something other than the expected result, so that the clearing can be seen.
        b->m_pCfg->m_nNetworkMode = 2;
        b->m_pCfg->m_strServerKey = "x";
        // Version 3 carries no unit block, so this value has to survive the load.
        b->m_nCommsMode = 1;
        Bytes x;
        x.u32(3).u16(a->m_pCfg->m_nFrequency).u32(0);
        block1(x, *a->m_pCfg);
        x.u32(1).u32(0).u32(0);
        // A graphics block of version 1 has four bytes between its version and the colours, where
        // version 2 has six.
        x.u32(1).u8(1).u8(4).u8(1).u8(2);
        // Entry i is the grey (i, i, i), so a shifted palette would show at entry 7.
        for (int i = 0; i < 16; ++i) x.u8(i).u8(i).u8(i);
        x.u32(0);
        load(*b, x.b);
        EXPECT_TRUE(ui.texts.empty());
        EXPECT_EQ(b->m_pCfg->m_nGain, 33);
        EXPECT_EQ(b->m_pCfg->m_nNetworkMode, 0);
        EXPECT_EQ(b->m_pCfg->m_strServerKey, "");
        EXPECT_EQ(b->m_nCommsMode, 1u);
        // The loaded graphics settings wait in a pending display object; the assert stops the test
        // before a null pointer is followed.
        ASSERT_NE(b->m_pPendingGr, nullptr);
        EXPECT_EQ(b->m_pPendingGr->m_nDisplayMode, 1);
        EXPECT_EQ(b->m_pPendingGr->m_nPalette, 2);
        EXPECT_EQ(g_CustomColours[7], RGB(7, 7, 7));
    }
    // The older key form names the same server's data.
    {
        // Of the older key the host is kept and the rest replaced: "hostB:SONAR:1" becomes
        // "hostB:PRX~SonarData".
        a->m_pCfg->m_nNetworkMode = 2;
        a->m_pCfg->m_strServerKey = "hostB:SONAR:1";
        auto b = make();
        load(*b, store(*a));
        EXPECT_EQ(b->m_pCfg->m_nNetworkMode, 2);
        EXPECT_EQ(b->m_pCfg->m_strServerKey, "hostB:PRX~SonarData");
    }
    // While playing back the network settings stay as they are.
    {
        auto b = make();
        // The stored block holds network mode 2, so a mode still at 0 shows that playback held it
        // back.
        b->m_pCfg->m_nRecorderState = 1;
        load(*b, store(*a));
        EXPECT_EQ(b->m_pCfg->m_nNetworkMode, 0);
        b->m_pCfg->m_nRecorderState = 0;
    }
    // A tracker block of another version: its message, and nothing after it is taken.
    {
        auto b = make();
        std::string bytes = store(*a);
        // Byte 4 follows the four bytes of the record version and is the low byte of the tracker
        // block's version, which goes from 1 to 2.
        bytes[4] = 2;
        load(*b, bytes);
        // The recorder was not emptied in this test, so a count of one also shows that the earlier
        // loads gave no message.
        ASSERT_EQ(ui.texts.size(), 1u);
        EXPECT_EQ(ui.texts[0], sonar::kTextBadTrackerBlock);
        // The gain of 33 is stored in block 1, behind the tracker block, and must not arrive.
        EXPECT_NE(b->m_pCfg->m_nGain, 33);
    }
}

// Runs `body` where the folder cannot take a new file: as another user when this process may write
// anywhere (root), else with the folder made read-only. Gives the body's result (0 when all held),
// or -1 when that could not be arranged.
int with_folder_read_only(const std::filesystem::path& folder, const std::function<int()>& body) {
    if (::geteuid() != 0) {
        if (::chmod(folder.c_str(), 0555) != 0) return -1;
        // The folder is made writable again right after the body, or the later save and the
        // clean-up would fail.
        const int r = body();
        ::chmod(folder.c_str(), 0755);
        return r;
    }
    // Output still buffered at the fork would otherwise be printed by both processes.
    std::fflush(nullptr);
    // The child works on a copy of the memory, so what the body records there does not reach the
    // parent; the exit status is the only result. The child leaves by _exit to skip the test
    // program's own exit handlers.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const uid_t nobody = 65534;
        // Groups are dropped before the user id, because a process that has given up root may no
        // longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    // 120 is kept for a child that could not change user, so a body must not return it.
    return WEXITSTATUS(status) == 120 ? -1 : WEXITSTATUS(status);
}

// With "Benthix.ini" in a folder that cannot take a new file the sonar's settings are not saved:
// that is told once (one line on standard error, one message box naming the file and the reason),
// however many keys and closes fail, and the file keeps every line it had. Once the folder can be
// written again the same settings are saved, and the rest of the file is kept.
TEST_F(ConfigTest, AProfileThatCannotBeWrittenIsToldOnceAndLosesNothing) {
    const std::filesystem::path ini = dir / "Benthix.ini";
    const std::string held =
        "; site settings\n[System]\nSensor=SONAR\n[Sonar]\nSingleButton=0\nRxPort=3\n"
        "BorderColour=255\n[Recent File List]\nFile1=/data/survey.bx\n";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // anything reads it.
    std::ofstream(ini) << held;
    // The other user must still be able to enter the folder and read the file, though not create
    // one there.
    std::filesystem::permissions(dir, std::filesystem::perms(0755));
    auto read = [&] {
        std::ifstream in(ini);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string text = ini.string();
    // Differences come back as numbers because a failed expectation inside a forked child would be
    // lost to the parent. The first difference decides the number.
    const int failed = with_folder_read_only(dir, [&] {
        ::testing::internal::CaptureStderr();
        auto s = make();
        s->m_bSingleButton = 1;
        s->SetBorderColour(RGB(9, 9, 9));
        s->SaveProfile();  // three keys
        s->SaveProfile();  // and a second view closing
        const std::string said = ::testing::internal::GetCapturedStderr();
        // Compared with the whole text, so a truncated or partly rewritten file counts as changed.
        if (read() != held) return 1;
        if (ui.texts.size() != 1) return 2;
        if (ui.texts[0] != "Cannot save the settings to \"" + text +
                               "\": Permission denied.\n"
                               "The file keeps the settings it held; the changes of this session are not saved.")
            return 3;
        if (said !=
            "Benthix: settings not saved to \"" + text + "\" (Permission denied); the file keeps what it held\n")
            return 4;
        return 0;
    });
    if (failed < 0) GTEST_SKIP() << "cannot make a folder this process cannot write";
    EXPECT_EQ(failed, 0) << "1 the file changed, 2 not one message, 3 its text, 4 the error line";
    EXPECT_EQ(read(), held);
    auto s = make();
    s->m_bSingleButton = 1;
    s->SetBorderColour(RGB(9, 9, 9));
    s->SaveProfile();
    // Existing keys change in place, and the missing DisableControlPanel is added at the end of
    // its section. The comment, the other sections and RxPort stay. The border colour becomes
    // 592137, that is 9 + 9 * 256 + 9 * 65536.
    EXPECT_EQ(read(),
              "; site settings\n[System]\nSensor=SONAR\n[Sonar]\nSingleButton=1\nRxPort=3\n"
              "BorderColour=" +
                  std::to_string(RGB(9, 9, 9)) +
                  "\n"
                  "DisableControlPanel=0\n[Recent File List]\nFile1=/data/survey.bx\n");
}

TEST_F(ConfigTest, ProfileKeys) {
    {
        std::ofstream ini(dir / "Benthix.ini");
        // Several values are chosen to be adjusted on loading: the sector size of 500 is too
        // large, "TxPort" is 0, and no receive rate is given.
        ini << "[Sonar]\nSingleButton=1\nQuickSectorSize=500\nRxPort=3\nTxPort=0\nBorderColour=255\n"
               "Directory=/data/rec\nPingsPerProfile=4\nTxBaud=9600\n[System]\nSensor=SONAR\n";
    }
    auto s = make();
    s->LoadProfile();
    EXPECT_EQ(s->m_bSingleButton, 1u);
    // 500 is limited to 359.
    EXPECT_EQ(s->m_nQuickSectorSize, 359u);
    EXPECT_EQ(s->m_bNoHostSensor, 0u);
    // Ports count from 1 in the file and from 0 in the link, so 3 becomes 2.
    EXPECT_EQ(s->m_pLink->m_nRxPort, 2u);
    EXPECT_EQ(s->m_pLink->m_nTxPort, 2u);  // "TxPort" 0: the receive port
    EXPECT_EQ(s->GetBorderColour(), 255u);
    EXPECT_EQ(s->m_strDirectory, "/data/rec");
    // The file has no receive rate, so this is the default.
    EXPECT_EQ(s->m_nRxBaud, 115200u);
    // The rates are those the link's own ports open at.
    EXPECT_EQ(s->m_pLink->m_RxSerial.m_nBaudRate, 115200);
    EXPECT_EQ(s->m_pLink->m_TxSerial.m_nBaudRate, 9600);
    EXPECT_EQ(sonar::services().PingsPerProfile(), 4);
    s->m_bDisableControlPanel = 1;
    s->SetBorderColour(RGB(1, 2, 3));
    s->SaveProfile();
    // The default passed is 0, so a result of 1 must come from the saved file.
    EXPECT_EQ(s->GetIniProfileInt("Sonar", "DisableControlPanel", 0), 1u);
    EXPECT_EQ(s->GetIniProfileString("Sonar", "BorderColour", ""), std::to_string(RGB(1, 2, 3)));
    // With the file gone, a new sonar loads the built-in defaults.
    std::filesystem::remove(dir / "Benthix.ini");
    auto d = make();
    d->LoadProfile();
    EXPECT_EQ(d->m_nQuickSectorSize, 60u);
    EXPECT_EQ(d->m_bNoHostSensor, 1u);
    EXPECT_EQ(d->GetBorderColour(), RGB(30, 30, 30));
}

TEST_F(ConfigTest, PaletteFiles) {
    const std::string file = (dir / "pal.ini").string();
    {
        std::ofstream f(file);
        f << "[CUSTOMPALETTE]\nColour03=10,20,300\n";
    }
    COLORREF before[16];
    std::memcpy(before, g_CustomColours, sizeof before);
    LoadCustomPalette(file);
    // File names count from 1, so Colour03 is entry 2. Its blue of 300 keeps the low byte, 44, and
    // entries the file does not name keep their colours.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_CustomColours[i], i == 2 ? RGB(10, 20, 300 & 0xFF) : before[i]) << i;
    SaveCustomPalette(file);
    // Changed after saving, so the second load has to bring the old colour back from the file.
    g_CustomColours[0] = RGB(9, 9, 9);
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("Colour03=10,20,44"), std::string::npos);
    // Saving writes the entries the first file did not name as well; Colour16 is entry 15.
    EXPECT_NE(text.find("Colour16=180,0,0"), std::string::npos);
    LoadCustomPalette(file);
    EXPECT_EQ(g_CustomColours[0], before[0]);
}
