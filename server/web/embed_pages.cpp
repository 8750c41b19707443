// Build step: turns the pages of server/web into byte arrays compiled into the server.
//
//   marovale_embed_pages <out.cpp> <web folder> <function>=<page.html>...
//
// A line that holds only <link rel="stylesheet" href="x.css"> becomes <style> with that file,
// and a run of lines that hold only <script src="x.js"></script> becomes one <script> with
// those files in order, so the page served is one document without outside resources, as
// the Content-Security-Policy demands. Each <function> returns its page as a string_view.

#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

struct Failure {
    std::string text;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Letters, digits and "-_./" only, and nothing that climbs out of the folder.
bool plain_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find("..") != std::string::npos) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                  c == '/' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// A file beside the page, by a plain relative name: no folders above, no scheme.
std::string inline_file(const std::string& folder, const std::string& name, const std::string& closing_tag) {
    if (!plain_name(name)) throw Failure{"not a local file name: " + name};
    std::string text = read_file(folder + "/" + name);
    // The text would end its own element early.
    if (lower(text).find(closing_tag) != std::string::npos) throw Failure{name + " contains " + closing_tag};
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

// The name between prefix and suffix when the line holds only that tag (and blanks).
std::optional<std::string> tag_source(const std::string& line, std::string_view prefix, std::string_view suffix,
                                      std::string& indent) {
    std::size_t start = line.find_first_not_of(" \t");
    std::size_t end = line.find_last_not_of(" \t");
    if (start == std::string::npos) return std::nullopt;
    std::string_view tag(line.data() + start, end - start + 1);
    if (tag.size() <= prefix.size() + suffix.size() || !tag.starts_with(prefix) || !tag.ends_with(suffix))
        return std::nullopt;
    indent = line.substr(0, start);
    return std::string(tag.substr(prefix.size(), tag.size() - prefix.size() - suffix.size()));
}

std::string build_page(const std::string& folder, const std::string& file) {
    std::istringstream source(read_file(folder + "/" + file));
    std::string out;
    std::string line;
    std::string indent;
    bool in_script = false;
    while (std::getline(source, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (auto name = tag_source(line, "<script src=\"", "\"></script>", indent)) {
            if (!in_script) out += indent + "<script>\n";
            in_script = true;
            out += inline_file(folder, *name, "</script");
            continue;
        }
        if (in_script) out += "</script>\n";
        in_script = false;
        if (auto name = tag_source(line, "<link rel=\"stylesheet\" href=\"", "\">", indent)) {
            out += indent + "<style>\n" + inline_file(folder, *name, "</style") + indent + "</style>\n";
            continue;
        }
        out += line + "\n";
    }
    if (in_script) out += "</script>\n";
    return out;
}

void write_array(std::ostream& out, const std::string& function, const std::string& bytes) {
    out << "alignas(8) const unsigned char k_" << function << "[" << (bytes.empty() ? 1 : bytes.size()) << "] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) out << "\n";
        out << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    if (bytes.empty()) out << "0";
    out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: marovale_embed_pages <out.cpp> <web folder> <function>=<page.html>...\n";
        return 2;
    }
    try {
        std::string out_path = argv[1];
        std::string folder = argv[2];
        std::ostringstream code;
        code << "// Generated from server/web by marovale_embed_pages; edit the pages, not this file.\n"
             << "#include \"server/web/pages.hpp\"\n\n"
             << "namespace marovale::web {\nnamespace {\n\n";
        std::ostringstream functions;
        for (int i = 3; i < argc; ++i) {
            std::string pair = argv[i];
            auto eq = pair.find('=');
            if (eq == std::string::npos) throw Failure{"expected <function>=<page.html>: " + pair};
            std::string function = pair.substr(0, eq);
            std::string page = build_page(folder, pair.substr(eq + 1));
            write_array(code, function, page);
            functions << "std::string_view " << function << "() {\n    return {reinterpret_cast<const char*>(k_"
                      << function << "), " << page.size() << "};\n}\n\n";
        }
        code << "\n}  // namespace\n\n" << functions.str() << "}  // namespace marovale::web\n";

        std::string text = code.str();
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw Failure{"cannot write " + out_path};
    } catch (const Failure& f) {
        std::cerr << "marovale_embed_pages: " << f.text << "\n";
        return 1;
    }
    return 0;
}
