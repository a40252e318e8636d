// The "Config" page.
#include "config_page.hpp"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "sonar/sonar.hpp"

namespace orvek::sonar {

// Shows four settings of the sonar and sends the one the user changes back to it. Values travel
// through the page's members in both directions: RefreshConfig reads the sonar and push() fills
// the widgets, while a handler calls take() and passes its own member to the sonar. The page
// refreshes each time it becomes active.
CConfigPage::CConfigPage() : CSonarPage("Config") {
    auto* grid = new QGridLayout(this);
    int row = 0;
    auto list = [&](const char* label, std::initializer_list<const char*> entries, const char* name) {
        auto* cb = new QComboBox(this);
        cb->setObjectName(name);
        for (const char* e : entries) cb->addItem(QString::fromLatin1(e));
        grid->addWidget(new QLabel(QString::fromLatin1(label), this), row, 0);
        grid->addWidget(cb, row, 1);
        ++row;
        return cb;
    };
    // The position of an entry is the value sent to the sonar, so the order of these lists must
    // not change.
    m_cbSubseaUnitType = list(" Subsea Unit Type:", {"KQB002", "KQB004", "KQB006", "DEReruvazu"}, "SubseaUnitType");
    m_cbVideoMode = list(" Video Mode:", {"PAL", "NTSC"}, "VideoMode");
    m_btCompositeVideo = new QPushButton("Disabled", this);
    m_btCompositeVideo->setCheckable(true);
    m_btCompositeVideo->setObjectName("CompositeVideo");
    grid->addWidget(new QLabel(" Composite Video:", this), row, 0);
    grid->addWidget(m_btCompositeVideo, row, 1);
    ++row;
    m_cbCommsMode = list(" Comms Mode:", {"Full Duplex", "Half Duplex"}, "CommsMode");
    grid->setRowStretch(row, 1);

    // These signals come from user actions only, so setting a widget from code does not send a
    // command.
    connect(m_cbSubseaUnitType, &QComboBox::activated, this, [this] { OnSubseaUnitType(); });
    connect(m_cbVideoMode, &QComboBox::activated, this, [this] { OnVideoMode(); });
    connect(m_btCompositeVideo, &QPushButton::clicked, this, [this] { OnCompositeVideo(); });
    connect(m_cbCommsMode, &QComboBox::activated, this, [this] { OnCommsMode(); });
}

CConfigPage::~CConfigPage() = default;

void CConfigPage::take() {
    // Reads all four widgets, although each handler sends just one value. An empty selection gives
    // -1.
    m_nSubseaUnitType = m_cbSubseaUnitType->currentIndex();
    m_nVideoMode = m_cbVideoMode->currentIndex();
    m_bCompositeVideo = m_btCompositeVideo->isChecked() ? 1 : 0;
    m_nCommsMode = m_cbCommsMode->currentIndex();
}

void CConfigPage::push() {
    const QSignalBlocker b1(m_cbSubseaUnitType), b2(m_cbVideoMode), b3(m_btCompositeVideo), b4(m_cbCommsMode);
    m_cbSubseaUnitType->setCurrentIndex(m_nSubseaUnitType);
    m_cbVideoMode->setCurrentIndex(m_nVideoMode);
    m_btCompositeVideo->setChecked(m_bCompositeVideo != 0);
    // The caption does not follow the checked state by itself, so it is set here and again after a
    // click.
    m_btCompositeVideo->setText(m_bCompositeVideo ? "Enabled" : "Disabled");
    m_cbCommsMode->setCurrentIndex(m_nCommsMode);
}

void CConfigPage::RefreshConfig() {
    CSonar* s = GetSonar();
    // Without a sonar the widgets keep what they show.
    if (!s) return;
    m_nSubseaUnitType = s->m_pCfg->m_nSubseaUnitType;
    m_nVideoMode = static_cast<int>(s->m_nVideoMode);
    m_bCompositeVideo = s->m_bVideoEnable ? 1 : 0;
    m_nCommsMode = static_cast<int>(s->m_nCommsMode);
    push();
}

bool CConfigPage::OnSetActive() {
    // Refreshed before the base class takes over, so changes made elsewhere show up.
    RefreshConfig();
    return CSonarPage::OnSetActive();
}

void CConfigPage::OnSubseaUnitType() {
    CSonar* s = GetSonar();
    if (!s) return;
    take();
    // Skips -1, which the cast would turn into 255.
    if (m_nSubseaUnitType >= 0) s->SetSubseaUnitType(static_cast<uint8_t>(m_nSubseaUnitType));
}

void CConfigPage::OnVideoMode() {
    CSonar* s = GetSonar();
    if (!s) return;
    take();
    if (m_nVideoMode >= 0) s->SetVideoMode(static_cast<uint8_t>(m_nVideoMode));
}

void CConfigPage::OnCompositeVideo() {
    CSonar* s = GetSonar();
    if (!s) return;
    take();
    s->EnableVideo(m_bCompositeVideo);
    m_btCompositeVideo->setText(m_bCompositeVideo ? "Enabled" : "Disabled");
}

void CConfigPage::OnCommsMode() {
    CSonar* s = GetSonar();
    if (!s) return;
    take();
    if (m_nCommsMode >= 0) s->SetCommsMode(static_cast<uint8_t>(m_nCommsMode));
}

}  // namespace orvek::sonar
