// Making and freeing a plug-in's sensor object; the ordered document list of the I/O cycle.
#include "benthix/sensor_instance.hpp"

#include <algorithm>
#include <cstring>

#include "framework/message_box.hpp"

namespace benthix {

// Ties a plug-in's sensor object to the life of a document. Create lets the application select the
// library, has that library allocate the sensor, hands it the configuration and only then counts
// it as open; the destructor undoes the count and the allocation. DocumentList gives access to the
// sensors by position.
std::unique_ptr<SensorInstance> SensorInstance::Create(CBenthixApp& app, int multiDrop, const std::string& libName,
                                                       const std::string& config) {
    if (!app.SelectSensor(multiDrop, libName, config)) return nullptr;
    CSensorLib* lib = app.m_pCurrentLib;
    if (!lib) return nullptr;
    std::unique_ptr<SensorInstance> doc(new SensorInstance(app, lib));
    CSensor* sensor = nullptr;
    // On failure doc is destroyed with no sensor and m_bCounted unset, so its destructor neither
    // frees nor lowers the count.
    if (!lib->m_pAllocClass(lib->m_hModule, &sensor) || !sensor) {
        orvek::framework::MessageBox("The sensor library \"" + lib->m_strName + "\" did not create a sensor object.",
                                     "Error Message", orvek::framework::MB_ICONINFORMATION);
        return nullptr;
    }
    doc->m_pSensor = sensor;
    // SelectSensor never leaves a longer string; the buffer holds what the sensor may read.
    doc->m_strConfig = lib->m_strConfig.substr(0, kMaxConfigLength);
    // Zero-filled and one byte longer than the longest text, so the copy stays terminated.
    char buffer[kMaxConfigLength + 1] = {};
    std::memcpy(buffer, doc->m_strConfig.data(), doc->m_strConfig.size());
    sensor->SetAddressId(buffer);
    ++app.m_nOpenSensors;
    doc->m_bCounted = true;
    return doc;
}

SensorInstance::~SensorInstance() {
    if (m_bCounted) --m_app.m_nOpenSensors;
    if (m_pLib && m_pSensor) m_pLib->m_pFreeClass(m_pSensor);
    m_pSensor = nullptr;
}

// Later documents move down one index; an unknown pointer changes nothing.
void DocumentList::Remove(SensorInstance* doc) {
    const auto it = std::find(m_docs.begin(), m_docs.end(), doc);
    if (it != m_docs.end()) m_docs.erase(it);
}

CSensor* DocumentList::DocumentSensor(std::size_t index) const {
    if (index >= m_docs.size() || !m_docs[index]) return nullptr;
    return m_docs[index]->Sensor();
}

}  // namespace benthix
