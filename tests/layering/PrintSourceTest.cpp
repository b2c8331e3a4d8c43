// Code in src/ reports through its library's log macro, never by printing:
// a print bypasses the log's levels, sinks and masking, and a desktop
// program's standard streams usually go nowhere. Tools, tests, benchmarks
// and fuzzers may print.
#include "SourceFiles.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// The only functions in src/ that may write to a standard stream, by file
// (relative to src/) and function name, each with its reason.
const std::map<std::string, std::set<std::string>>& allowedPrinters()
{
    // Built once on first call. Keys are paths relative to src/ with forward slashes, the same
    // form printsIn builds, and a function is allowed only if enclosingFunction returns exactly
    // that name. A file or function missing here has each of its prints reported.
    static const std::map<std::string, std::set<std::string>> allowed{
        // A console prompt: writing the prompt is what it is for.
        {"common/reflexon3/Reflexon3Utils.cpp", {"GetInput"}},
    };
    return allowed;
}

// Writes to standard output or standard error, and Qt messages without a
// category (each library logs under its own).
const std::regex& printCall()
{
    // The second alternative needs stdout or stderr before the next semicolon, so fputs(text,
    // file) passes while a call broken over two lines is still caught. \bprintf cannot start
    // inside snprintf, and \bq followed directly by Debug, Info, Warning or Critical leaves
    // qCWarning alone.
    static const std::regex call(
        R"re(\b(printf|vprintf|puts|putchar|perror)\s*\()re"
        R"re(|\b(fprintf|vfprintf|fputs|fputc|putc|fwrite|fflush)\s*\([^;]*\b(stdout|stderr)\b)re"
        R"re(|\bstd\s*::\s*(cout|cerr|clog)\b)re"
        R"re(|\bq(Debug|Info|Warning|Critical)\s*\()re"
        R"re(|\bQTextStream\s*\w*\s*[({]\s*(stdout|stderr)\b)re"
        R"re(|\bwrite\s*\(\s*(1|2|STDOUT_FILENO|STDERR_FILENO)\s*,)re");
    return call;
}

// The text with comments, string and character literals blanked (newlines
// kept), so that a mention of printf in either is no call.
std::string codeOnly(const std::string& text)
{
    std::string out = text;
    // One pass with one state per lexical context; every character that is not code becomes a
    // space, so match offsets and line numbers in the result stay those of the file.
    enum { Code, Line, Block, String, Char } state = Code;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        const char next = i + 1 < out.size() ? out[i + 1] : '\0';
        switch (state) {
        case Code:
            if (c == '/' && next == '/')
                state = Line;
            else if (c == '/' && next == '*')
                state = Block;
            else if (c == '"')
                state = String;
            else if (c == '\'')
                state = Char;
            else
                continue;
            out[i] = ' ';
            if (state == Line || state == Block)
                out[++i] = ' ';
            continue;
        case Line:
            // The newline that ends a line comment is kept, so the lines after it keep their
            // numbers.
            if (c == '\n')
                state = Code;
            else
                out[i] = ' ';
            continue;
        case Block:
            if (c == '*' && next == '/') {
                // Both closing characters are blanked and i steps past the slash, so the code
                // after the comment starts clean.
                out[i] = out[i + 1] = ' ';
                ++i;
                state = Code;
            } else if (c != '\n') {
                out[i] = ' ';
            }
            continue;
        case String:
        case Char:
            // An escape blanks the next character too, so \" or \' never ends the literal; a
            // backslash before a newline keeps the newline, so the line count holds.
            if (c == '\\') {
                out[i] = ' ';
                if (i + 1 < out.size() && out[i + 1] != '\n')
                    out[++i] = ' ';
                continue;
            }
            // Each kind of literal ends only at its own quote, so a double quote inside a
            // character literal ('"') opens no string, and a puts after it on the same line is
            // still seen.
            if ((state == String && c == '"') || (state == Char && c == '\''))
                state = Code;
            if (c != '\n')
                out[i] = ' ';
            continue;
        }
    }
    return out;
}

// The name of the function whose definition starts at the last unindented
// line before `offset` (the identifier before its first parenthesis).
std::string enclosingFunction(const std::string& code, size_t offset)
{
    static const std::regex head(R"re(([A-Za-z_][A-Za-z0-9_]*)\s*\()re");
    // The scan starts at the line above the match, because the match's own line is never a
    // definition head. A match on the first line finds nothing and gives an empty name.
    size_t end = code.rfind('\n', offset);
    while (end != std::string::npos && end > 0) {
        const size_t start = code.rfind('\n', end - 1);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        const std::string line = code.substr(from, end - from);
        std::smatch m;
        // Lines that are empty, indented, or start with } or # are skipped. From "std::string
        // GetInput(const char* p)" the leftmost identifier followed directly by a parenthesis is
        // GetInput, and from "void a()" it is a.
        if (!line.empty() && !std::isspace(static_cast<unsigned char>(line[0])) && line[0] != '}' && line[0] != '#' &&
            std::regex_search(line, m, head))
            return m[1];
        if (start == std::string::npos)
            break;
        end = start;
    }
    return std::string();
}

struct Print
{
    std::string file; // relative to the scanned root
    int line;
    std::string function;
};

std::vector<Print> printsIn(const fs::path& root)
{
    std::vector<Print> found;
    for (const fs::path& path : sourceFilesBelow(root)) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        const std::string code = codeOnly(text.str());
        const std::string file = fs::relative(path, root).generic_string();
        for (std::sregex_iterator it(code.begin(), code.end(), printCall()), end; it != end; ++it) {
            const size_t at = static_cast<size_t>(it->position());
            const int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + static_cast<long>(at), '\n'));
            const std::string function = enclosingFunction(code, at);
            // The allowance is checked per match, so HexDump in the same file as GetInput is still
            // reported.
            const auto allowed = allowedPrinters().find(file);
            if (allowed != allowedPrinters().end() && allowed->second.count(function))
                continue;
            found.push_back({file, line, function});
        }
    }
    return found;
}

} // namespace

TEST(PrintSource, NothingInSrcPrintsToAStandardStream)
{
    const fs::path src = fs::path(testpaths::sourceDir()) / "src";
    for (const Print& p : printsIn(src))
        ADD_FAILURE() << "src/" << p.file << ":" << p.line << " (in " << p.function
                      << ") prints to a standard stream; use the library's log macro";
}

TEST(PrintSource, CheckerSeesEveryFormOfPrintAndOnlyThose)
{
    // The process id in the folder name keeps test runs started at the same time from writing into
    // the same folder.
    const fs::path root = fs::temp_directory_path() / ("printsource-" + std::to_string(::getpid()));
    fs::create_directories(root / "common" / "reflexon3");
    std::ofstream(root / "A.cpp") << "void a()\n"
                                     "{\n"
                                     "    std::printf(\"x\");\n" // 3
                                     "    std::fputs(text,\n" // 4
                                     "               stderr);\n"
                                     "    std::cout << 1;\n" // 6
                                     "    qWarning() << 2;\n" // 7
                                     "    ::write(STDERR_FILENO, b, 1);\n" // 8
                                     "    // printf(\"in a comment\");\n"
                                     "    log(\"printf(in a string) std::cerr\");\n"
                                     "    std::snprintf(b, 4, \"%d\", 1);\n"
                                     "    qCWarning(lcApp) << 3;\n"
                                     "    std::fputs(text, file);\n"
                                     "    /* puts(\"x\"); */ char q = '\"'; puts(\"y\");\n" // 14
                                     "}\n";
    std::ofstream(root / "common" / "reflexon3" / "Reflexon3Utils.cpp") << "std::string GetInput(const char* p)\n"
                                                                           "{\n"
                                                                           "    std::fputs(p, stdout);\n"
                                                                           "}\n"
                                                                           "void HexDump()\n"
                                                                           "{\n"
                                                                           "    std::printf(\"%s\", line);\n" // 7
                                                                           "}\n";
    auto found = printsIn(root);
    // The folder is removed before any assertion, so a failing check cannot leave it behind.
    fs::remove_all(root);
    // The directory walk gives no fixed order, so the prints are sorted by file and line before
    // the comparison.
    std::sort(found.begin(), found.end(),
              [](const Print& x, const Print& y) { return std::tie(x.file, x.line) < std::tie(y.file, y.line); });
    std::vector<std::string> where;
    for (const Print& p : found)
        where.push_back(p.file + ":" + std::to_string(p.line) + " " + p.function);
    EXPECT_EQ(where,
              (std::vector<std::string>{"A.cpp:3 a", "A.cpp:4 a", "A.cpp:6 a", "A.cpp:7 a", "A.cpp:8 a", "A.cpp:14 a",
                                        "common/reflexon3/Reflexon3Utils.cpp:7 HexDump"}));
}
