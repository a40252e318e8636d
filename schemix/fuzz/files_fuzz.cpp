// Fuzz target: record files and named-value files from outside, read through both file readers.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "exercise.hpp"

namespace {

// A record file and a named-value file of the sample layout, for inputs laid over them.
struct Files {
    std::vector<uint8_t> fbf, nel;
};

std::vector<uint8_t> contents(FILE* f) {
    // The stream must stand at its end here, because its position after the flush is taken as the
    // file size. A short read gives an empty result.
    std::fflush(f);
    std::vector<uint8_t> out(size_t(std::ftell(f)));
    std::rewind(f);
    if (!out.empty() && std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
    return out;
}

const Files& files() {
    static const Files s = [] {
        Files out;
        const auto* def = reinterpret_cast<const msgfmt*>(schemix_fuzz::sample().memory.data());
        std::vector<uint8_t> rec(size_t(def->size) + 16, 0);
        rec[8] = 2;  // n
        FILE* f = std::tmpfile();
        {
            FBF w;
            if (w.Create(f, def) == 0) {
                w.WriteRecord(rec.data(), 1, rec.size());
                out.fbf = contents(f);
            }
            // The object owns and closes the stream.
        }
        FILE* g = std::tmpfile();
        NEL n;
        n.SetFILE(g);
        n.AddType("Sample", def);
        n.AddValue("Sample", rec.data());
        n.AddRelation("Sample", "pos[1].lat", "Sample", "Time");
        n.Save(g);
        n.SetFILE(nullptr);
        out.nel = contents(g);
        std::fclose(g);
        return out;
    }();
    return s;
}

FILE* memoryFile(std::vector<uint8_t>& bytes) {
    // fmemopen may refuse a size of zero, so empty input becomes one zero byte. The stream works
    // directly on the vector's memory, so the vector must outlive it.
    if (bytes.empty()) bytes.push_back(0);
    return fmemopen(bytes.data(), bytes.size(), "rb");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Files& base = files();
    // The first byte steers the run: shape reads bit 0, bit 1 picks the reader and bit 2 picks 8
    // or 4 as its second argument. A 7 lays the input over the named-value sample and passes 8. An
    // even first byte is also kept as file content.
    const bool nel = (data[0] & 2) != 0;
    const std::vector<uint8_t>& sample = nel ? base.nel : base.fbf;
    std::vector<uint8_t> in = schemix_fuzz::shape(data, size, sample.data(), sample.size());
    FILE* f = memoryFile(in);
    if (!f) return 0;
    if (nel) {
        NEL n;
        if (n.Load(f, (data[0] & 4) ? 8 : 4) == 0) {
            FILE* out = std::tmpfile();
            n.Save(out);
            std::fclose(out);
        }
        std::fclose(f);
    } else {
        FBF r;
        if (r.Open(f, (data[0] & 4) ? 8 : 4) == 0) {
            // Holds the four records asked for next; the 64 extra bytes keep the buffer non-empty
            // even for a record size of zero.
            std::vector<uint8_t> recs(size_t(r.GetRecordSize()) * 4 + 64);
            r.ReadRecord(recs.data(), 4, recs.size());
            r.GotoRecord(1);
            r.ReadRecord(recs.data(), 1);
            r.Close();  // closes the stream it owns
        } else {
            std::fclose(f);
        }
    }
    return 0;
}
