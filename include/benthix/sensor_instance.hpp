// One sensor object made through the host: library chosen by SelectSensor, object by AllocClass, freed by FreeClass.
//
// The part of a sensor document that owns the plug-in object; the document keeps
// its own copy of the configuration string it was made with.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "benthix/benthix_app.hpp"

namespace benthix {

class SensorInstance {
public:
    /// SelectSensor with the three arguments, AllocClass, SetAddressId with the configuration
    /// string (in a 256-byte buffer); counts the open sensor. nullptr when any step failed.
    static std::unique_ptr<SensorInstance> Create(CBenthixApp& app, int multiDrop, const std::string& libName,
                                                  const std::string& config);
    ~SensorInstance();
    SensorInstance(const SensorInstance&) = delete;
    SensorInstance& operator=(const SensorInstance&) = delete;

    [[nodiscard]] CSensor* Sensor() const { return m_pSensor; }
    [[nodiscard]] CSensorLib* Library() const { return m_pLib; }
    [[nodiscard]] const std::string& Config() const { return m_strConfig; }

private:
    SensorInstance(CBenthixApp& app, CSensorLib* lib) : m_app(app), m_pLib(lib) {}
    CBenthixApp& m_app;
    CSensorLib* m_pLib = nullptr;
    CSensor* m_pSensor = nullptr;
    std::string m_strConfig;
    bool m_bCounted = false;
};

/// Documents in the order they were opened, as the I/O cycle walks them.
class DocumentList : public DocumentSource {
public:
    void Add(SensorInstance* doc) { m_docs.push_back(doc); }  ///< not owned; nullptr: a document without a sensor
    void Remove(SensorInstance* doc);
    [[nodiscard]] std::size_t DocumentCount() const override { return m_docs.size(); }
    [[nodiscard]] CSensor* DocumentSensor(std::size_t index) const override;

private:
    std::vector<SensorInstance*> m_docs;
};

}  // namespace benthix
