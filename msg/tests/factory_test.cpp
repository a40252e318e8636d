// The message factory: the list of message kinds, creating by exact name, freeing.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <typeinfo>
#include <vector>

#include "msg/messages.hpp"
#include "unit_support.hpp"

namespace {

// Callers can walk the list without a count because the slot after the last name is null. The
// order is checked too, since names are compared index by index.
TEST(Factory, ListOfNineNamesEndedByNull) {
    const char* const* list = GetMsgList();
    const std::vector<std::string> want = {
        "RAW~Observation",       "RAW~AcousticObservation", "PRX~Position", "PRX~ComputedPosition", "PRX~Target",
        "PRX~StaticTransponder", "PRX~MobileTransponder",   "VLK~PosnList", "PRX~ProfProcessed"};
    for (size_t i = 0; i < want.size(); ++i) {
        // ASSERT stops a list that is too short here; building the string comparison below on a
        // null pointer would be undefined.
        ASSERT_NE(list[i], nullptr);
        EXPECT_EQ(list[i], want[i]);
    }
    EXPECT_EQ(list[want.size()], nullptr);
}

TEST(Factory, EachNameMakesItsClassWithItsName) {
    // The classes stand in the order of the names in the list, so index i pairs the two. A kind
    // inserted in one place must be inserted at the same place in the other.
    const std::vector<const std::type_info*> classes = {
        &typeid(CObsMsg),   &typeid(CAcObsMsg),    &typeid(CPosnMsg),     &typeid(CCompPosnMsg),     &typeid(CTargMsg),
        &typeid(CTransMsg), &typeid(CMobTransMsg), &typeid(CPosnListMsg), &typeid(CProfProcessedMsg)};
    const char* const* list = GetMsgList();
    for (size_t i = 0; i < classes.size(); ++i) {
        CMsg* m = nullptr;
        ASSERT_EQ(AllocMsg(list[i], nullptr, &m), 1);
        ASSERT_NE(m, nullptr);
        // typeid compares the exact dynamic class, so a class derived from the wanted one would
        // fail here where dynamic_cast would pass.
        EXPECT_EQ(typeid(*m), *classes[i]);
        EXPECT_EQ(m->m_strMsgName, list[i]);
        std::string version;
        EXPECT_EQ(m->GetVersion(&version), 1);
        EXPECT_EQ(version, "1.0.0.0");
        EXPECT_EQ(FreeMsg(m), 1);
    }
}

TEST(Factory, ExactNamesOnly) {
    // The bogus pointer is not dereferenced. It shows that a failed AllocMsg overwrites the output
    // with null instead of leaving the old value.
    CMsg* m = reinterpret_cast<CMsg*>(0x1);
    EXPECT_EQ(AllocMsg("prx~position", nullptr, &m), 0);
    EXPECT_EQ(m, nullptr);
    m = reinterpret_cast<CMsg*>(0x1);
    EXPECT_EQ(AllocMsg("PRX~Position ", nullptr, &m), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(AllocMsg("Standard COP Parameters", nullptr, &m), 0);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(AllocMsg(nullptr, nullptr, &m), 0);
    EXPECT_EQ(AllocMsg("PRX~Position", nullptr, nullptr), 0);
    // A key does not change a listed name.
    ASSERT_EQ(AllocMsg("PRX~Position", "host:app:1:PRX~Position@x", &m), 1);
    EXPECT_NE(dynamic_cast<CPosnMsg*>(m), nullptr);
    // The key given to AllocMsg is not stored as the identifier, which is still empty after
    // creation.
    EXPECT_EQ(m->m_strInstanceIdentifier, "");
    EXPECT_EQ(FreeMsg(m), 1);
    EXPECT_EQ(FreeMsg(nullptr), 0);
}

TEST(Factory, FreeingAMobileFreesItsRanges) {
    CMsg* m = nullptr;
    ASSERT_EQ(AllocMsg("PRX~MobileTransponder", nullptr, &m), 1);
    auto* mob = static_cast<CMobTransMsg*>(m);
    for (int i = 0; i < 3; ++i) mob->m_arrRanges.push_back(new CTransRange());
    CObsMsg obs;
    m->AddMsgDependency(obs);
    EXPECT_EQ(FreeMsg(m), 1);  // the leak checker holds the test to it
}

TEST(MsgTime, ClockAdvancesAndAgeFollows) {
    const double t1 = CMsg::TimeGetSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const double t2 = CMsg::TimeGetSeconds();
    // The sleep is 250 ms but only 200 ms are required, which leaves room for a coarse clock.
    EXPECT_GE(t2 - t1, 0.2);
    CPosnMsg m;
    EXPECT_GE(m.m_dTime, t2);
    // Moving the stamp back ten seconds ages the message without waiting; UpdateTime then stamps
    // it anew and the age drops below ten.
    m.m_dTime -= 10.0;
    EXPECT_GE(m.Age(), 10.0);
    m.UpdateTime();
    EXPECT_GE(m.Age(), 0.0);
    EXPECT_LT(m.Age(), 10.0);
}

}  // namespace
