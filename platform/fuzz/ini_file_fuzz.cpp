// Fuzz target: any bytes as an INI file and as a key-store value file; an unchanged INI text is written back as read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini_file.hpp"
#include "platform/key_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    orvek::IniFile f = orvek::IniFile::parse(text);
    if (f.text() != text) std::abort();
    for (const auto& s : f.section_names()) {
        for (const auto& k : f.key_names(s)) (void)f.get(s, k);
    }
    (void)f.set("Sonar", "Key", "value");
    (void)f.remove_section("System");
    (void)orvek::profile_text_to_int(text, 7);
    auto v = orvek::decode_key_value(text);
    if (v) {
        auto again = orvek::decode_key_value(orvek::encode_key_value(*v));
        if (!again || again->data != v->data) std::abort();
    }
    return 0;
}
