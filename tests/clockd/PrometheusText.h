// A strict reader of the Prometheus text format for the tests of clockd as a
// process: every line a HELP, a TYPE or a sample of a declared family, names
// and labels by the format's rules, values as the format writes them, and a
// histogram's buckets rising to its count.
#pragma once

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace clockdtest {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

struct Exposition {
    std::map<std::string, std::string> types; // family → counter, gauge, histogram, ...
    std::vector<Sample> samples;

    // The value of the one sample of that name and labels; nullopt when none.
    std::optional<double> value(const std::string &name,
                                const std::map<std::string, std::string> &labels = {}) const
    {
        for (const Sample &s : samples)
            if (s.name == name && s.labels == labels)
                return s.value;
        return std::nullopt;
    }
};

namespace prometheus_detail {

inline bool readValue(const std::string &text, double *value)
{
    if (text == "+Inf" || text == "Inf")
        return *value = HUGE_VAL, true;
    if (text == "-Inf")
        return *value = -HUGE_VAL, true;
    if (text == "NaN")
        return *value = NAN, true;
    static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
    if (!std::regex_match(text, number))
        return false;
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

// name{a="x",b="y"} → labels; at points past the closing brace. False on any
// fault of form.
inline bool readLabels(const std::string &line, size_t *at, std::map<std::string, std::string> *labels)
{
    static const std::regex labelName("[a-zA-Z_][a-zA-Z0-9_]*");
    size_t i = *at + 1; // past '{'
    while (i < line.size() && line[i] != '}') {
        const size_t eq = line.find('=', i);
        if (eq == std::string::npos || !std::regex_match(line.substr(i, eq - i), labelName) ||
            eq + 1 >= line.size() || line[eq + 1] != '"')
            return false;
        std::string value;
        size_t j = eq + 2;
        for (; j < line.size() && line[j] != '"'; ++j) {
            if (line[j] != '\\') {
                value += line[j];
                continue;
            }
            if (++j >= line.size())
                return false;
            if (line[j] == 'n')
                value += '\n';
            else if (line[j] == '\\' || line[j] == '"')
                value += line[j];
            else
                return false;
        }
        if (j >= line.size() || !labels->emplace(line.substr(i, eq - i), value).second)
            return false;
        i = j + 1;
        if (i < line.size() && line[i] == ',')
            ++i;
    }
    if (i >= line.size())
        return false;
    *at = i + 1;
    return true;
}

// The family a sample belongs to, by the suffixes of its declared type.
inline std::string familyOf(const std::string &name, const std::map<std::string, std::string> &types)
{
    if (types.count(name))
        return name;
    for (const char *suffix : {"_bucket", "_sum", "_count"}) {
        const std::string s(suffix);
        if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) {
            const std::string family = name.substr(0, name.size() - s.size());
            const auto it = types.find(family);
            if (it != types.end() &&
                (it->second == "histogram" || (it->second == "summary" && s != "_bucket")))
                return family;
        }
    }
    return {};
}

} // namespace prometheus_detail

// The exposition in text; nullopt and *error (the line and what is wrong)
// when any line breaks the format.
inline std::optional<Exposition> parseExposition(const std::string &text, std::string *error)
{
    using namespace prometheus_detail;
    static const std::regex metricName("[a-zA-Z_:][a-zA-Z0-9_:]*");
    static const std::regex typeLine(
        R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped))");
    static const std::regex helpLine(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*)( .*)?)");
    Exposition e;
    std::map<std::string, bool> sampled; // families with samples: their TYPE came too late
    if (text.empty() || text.back() != '\n') {
        *error = "the text does not end with a line end";
        return std::nullopt;
    }
    size_t start = 0;
    for (int number = 1; start < text.size(); ++number) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto fail = [&](const std::string &why) {
            *error = "line " + std::to_string(number) + " (" + line + "): " + why;
            return std::nullopt;
        };
        std::smatch m;
        if (line.empty())
            continue;
        if (std::regex_match(line, m, typeLine)) {
            if (e.types.count(m[1]) || sampled.count(m[1]))
                return fail("a second TYPE, or a TYPE after the family's samples");
            e.types[m[1]] = m[2];
            continue;
        }
        if (line[0] == '#') {
            if (line.rfind("# HELP", 0) == 0 && !std::regex_match(line, helpLine))
                return fail("a HELP line without a metric name");
            continue;
        }
        Sample s;
        size_t at = line.find_first_of("{ ");
        if (at == std::string::npos)
            return fail("a sample without a value");
        s.name = line.substr(0, at);
        if (!std::regex_match(s.name, metricName))
            return fail("not a metric name");
        if (line[at] == '{' && !readLabels(line, &at, &s.labels))
            return fail("labels not in the format");
        if (at >= line.size() || line[at] != ' ')
            return fail("no blank before the value");
        std::string rest = line.substr(at + 1);
        if (const size_t blank = rest.find(' '); blank != std::string::npos) {
            // An optional timestamp: whole milliseconds.
            static const std::regex timestamp("-?[0-9]+");
            if (!std::regex_match(rest.substr(blank + 1), timestamp))
                return fail("what follows the value is no timestamp");
            rest.resize(blank);
        }
        if (!readValue(rest, &s.value))
            return fail("not a sample value");
        const std::string family = familyOf(s.name, e.types);
        if (family.empty())
            return fail("a sample of no declared family");
        if (e.types[family] == "histogram" && s.name == family + "_bucket" && !s.labels.count("le"))
            return fail("a bucket without le");
        sampled[family] = true;
        e.samples.push_back(std::move(s));
    }
    // Each histogram series: buckets rise and the +Inf bucket is the count.
    for (const Sample &s : e.samples) {
        const std::string family = familyOf(s.name, e.types);
        if (e.types[family] != "histogram" || s.name != family + "_count")
            continue;
        double previous = 0;
        std::optional<double> infinite;
        for (const Sample &b : e.samples) {
            auto labels = b.labels;
            const auto le = labels.find("le");
            if (b.name != family + "_bucket" || le == labels.end())
                continue;
            const std::string bound = le->second;
            labels.erase(le);
            if (labels != s.labels)
                continue;
            if (b.value < previous) {
                *error = family + ": its buckets fall";
                return std::nullopt;
            }
            previous = b.value;
            if (bound == "+Inf")
                infinite = b.value;
        }
        if (infinite != s.value) {
            *error = family + ": no +Inf bucket holding the count";
            return std::nullopt;
        }
    }
    return e;
}

} // namespace clockdtest
