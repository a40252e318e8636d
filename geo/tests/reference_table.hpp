// Reads the geodesy reference tables (CSV with a header row) made by make_reference_tables.py.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace geo_test {

/// One table row by column name; empty cells read as "not given".
struct Row {
    std::map<std::string, std::string> cells;
    bool has(const std::string& k) const {
        auto it = cells.find(k);
        return it != cells.end() && !it->second.empty();
    }
    double num(const std::string& k) const { return std::strtod(cells.at(k).c_str(), nullptr); }
    const std::string& text(const std::string& k) const { return cells.at(k); }
};

inline std::vector<Row> read_table(const std::string& name) {
    std::ifstream in(std::string(GEO_TEST_DATA) + "/" + name);
    std::vector<Row> rows;
    std::string line;
    std::vector<std::string> header;
    auto split = [](const std::string& l) {
        std::vector<std::string> out;
        std::stringstream ss(l);
        std::string c;
        while (std::getline(ss, c, ',')) out.push_back(c);
        if (!l.empty() && l.back() == ',') out.push_back("");
        return out;
    };
    if (!std::getline(in, line)) return rows;
    header = split(line);
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto cells = split(line);
        Row r;
        for (size_t i = 0; i < header.size(); ++i) r.cells[header[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(r);
    }
    return rows;
}

/// What a projection row asks of the worker in each direction (its column "refused"): the
/// answer within the row's tolerances, a refusal (the point or the grid point lies outside the
/// worker's domain), or nothing (the grid point is that of another row's point, whose row
/// checks the inverse).
enum class Expect { Answer, Refusal, Nothing };
inline Expect forward_expect(const Row& r) {
    const std::string k = r.has("refused") ? r.text("refused") : "";
    return k == "both" || k == "forward" ? Expect::Refusal : Expect::Answer;
}
inline Expect inverse_expect(const Row& r) {
    const std::string k = r.has("refused") ? r.text("refused") : "";
    return k == "both" || k == "inverse" ? Expect::Refusal : k == "forward" ? Expect::Nothing : Expect::Answer;
}

/// Largest error seen per quantity, printed at the end of a table test.
struct WorstError {
    std::map<std::string, std::pair<double, std::string>> worst;
    void note(const std::string& q, double err, const std::string& id) {
        auto& w = worst[q];
        if (err >= w.first) w = {err, id};
    }
    std::string report() const {
        std::ostringstream os;
        for (const auto& [q, w] : worst) os << "  worst " << q << ": " << w.first << " (" << w.second << ")\n";
        return os.str();
    }
};

}  // namespace geo_test
