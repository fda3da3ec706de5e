// golden_runner <i16c-binary> <case-file>
//
// Runs the compiler on the case's source in a fresh empty directory and compares standard
// output, standard error, the exit status and the five output files with the case. Prints a
// short report of the first mismatch and exits 1; exits 0 when everything matches.
#include "run_process.h"

#include <climits>
#include <iostream>
#include <map>
#include <set>

namespace {

const char* const kOutputFiles[] = {"arx.cod", "kodikas.dat", "coda.cod", "kodikas.cod", "telik.cod"};

struct Section {
    std::string content;
    bool present = false;
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only \xHH and \\ are special; anything else after a backslash is an error in the case file.
bool unescape(const std::string& in, std::string& out, std::string& error) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else if (i + 3 < in.size() && in[i + 1] == 'x' && hexDigit(in[i + 2]) >= 0 && hexDigit(in[i + 3]) >= 0) {
            out += static_cast<char>(hexDigit(in[i + 2]) * 16 + hexDigit(in[i + 3]));
            i += 3;
        } else {
            error = "bad escape at byte " + std::to_string(i) + " of an escaped section";
            return false;
        }
    }
    return true;
}

bool parseCase(const std::string& text, std::map<std::string, Section>& sections, std::string& error) {
    static const std::set<std::string> known = {"source", "stdout", "stderr", "status", "note",
                                                "arx.cod", "kodikas.dat", "coda.cod", "kodikas.cod", "telik.cod"};
    struct Open {
        std::string name;
        bool noeol = false, escaped = false;
        std::string body;
    };
    bool haveOpen = false;
    Open cur;
    auto finish = [&]() -> bool {
        if (!haveOpen) return true;
        std::string body = cur.body;
        if (cur.noeol && !body.empty() && body.back() == '\n') body.pop_back();
        if (cur.escaped) {
            std::string decoded;
            if (!unescape(body, decoded, error)) {
                error = "section " + cur.name + ": " + error;
                return false;
            }
            body = decoded;
        }
        Section& s = sections[cur.name];
        s.present = true;
        s.content = body;
        return true;
    };
    size_t pos = 0, lineNo = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos + 1);
        pos = end == std::string::npos ? text.size() : end + 1;
        ++lineNo;
        if (line.rfind("=== ", 0) == 0) {
            if (!finish()) return false;
            std::istringstream words(line.substr(4));
            cur = Open{};
            if (!(words >> cur.name)) {
                error = "line " + std::to_string(lineNo) + ": section header without a name";
                return false;
            }
            if (!known.count(cur.name)) {
                error = "line " + std::to_string(lineNo) + ": unknown section " + cur.name;
                return false;
            }
            if (sections.count(cur.name)) {
                error = "line " + std::to_string(lineNo) + ": section " + cur.name + " appears twice";
                return false;
            }
            for (std::string flag; words >> flag;) {
                if (flag == "noeol") cur.noeol = true;
                else if (flag == "escaped") cur.escaped = true;
                else {
                    error = "line " + std::to_string(lineNo) + ": unknown flag " + flag;
                    return false;
                }
            }
            haveOpen = true;
        } else if (haveOpen) {
            cur.body += line;
        } else if (line.find_first_not_of(" \t\r\n") != std::string::npos) {
            error = "line " + std::to_string(lineNo) + ": text before the first section";
            return false;
        }
    }
    return finish();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: golden_runner <i16c-binary> <case-file>\n";
        return 2;
    }
    std::string casePath = argv[2];
    char resolved[PATH_MAX];
    if (!realpath(argv[1], resolved)) {
        std::cerr << "cannot find compiler " << argv[1] << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    std::string exe = resolved;

    std::string text;
    if (!golden::readFile(casePath, text)) {
        std::cerr << "cannot read case file " << casePath << "\n";
        return 1;
    }
    std::map<std::string, Section> sections;
    std::string error;
    if (!parseCase(text, sections, error)) {
        std::cerr << casePath << ": " << error << "\n";
        return 1;
    }
    if (!sections["status"].present) {
        std::cerr << casePath << ": the status section is required\n";
        return 1;
    }
    int expectedStatus = 0;
    {
        std::istringstream st(sections["status"].content);
        std::string rest;
        if (!(st >> expectedStatus) || (st >> rest)) {
            std::cerr << casePath << ": the status section must hold one number\n";
            return 1;
        }
    }

    golden::TempDir tmp;
    if (!tmp.ok()) {
        std::cerr << "cannot create a temporary directory: " << std::strerror(errno) << "\n";
        return 1;
    }
    std::string input = tmp.path() + "/input";
    std::string work = tmp.path() + "/work";
    if (!golden::writeFile(input, sections["source"].content) || mkdir(work.c_str(), 0700) != 0) {
        std::cerr << "cannot prepare the temporary directory " << tmp.path() << "\n";
        return 1;
    }

    golden::RunResult r = golden::runProgram(exe, input, work);
    if (!r.failure.empty() || r.timedOut || !r.exited) {
        std::cerr << casePath << ": " << golden::describe(r) << "\n";
        return 1;
    }

    auto report = [&](const std::string& what, const std::string& diff) {
        std::cerr << casePath << ": " << what << " differs: " << diff;
    };
    if (std::string d = golden::firstDifference(sections["stdout"].content, r.out); !d.empty()) {
        report("standard output", d);
        return 1;
    }
    if (std::string d = golden::firstDifference(sections["stderr"].content, r.err); !d.empty()) {
        report("standard error", d);
        return 1;
    }
    if (r.status != expectedStatus) {
        std::cerr << casePath << ": exit status " << r.status << ", expected " << expectedStatus << "\n";
        return 1;
    }
    for (const char* name : kOutputFiles) {
        std::string path = work + "/" + name;
        std::string content;
        bool exists = golden::readFile(path, content);
        const Section& want = sections[name];
        if (want.present && !exists) {
            std::cerr << casePath << ": file " << name << " was not created\n";
            return 1;
        }
        if (!want.present && exists) {
            std::cerr << casePath << ": file " << name << " must not exist, but holds \""
                      << golden::visible(content) << "\"\n";
            return 1;
        }
        if (want.present) {
            if (std::string d = golden::firstDifference(want.content, content); !d.empty()) {
                report("file " + std::string(name), d);
                return 1;
            }
        }
    }
    return 0;
}
