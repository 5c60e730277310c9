// The pagevue benchmarks' page: one 1728x2200 fine page of text and lines made by Ghostscript,
// once per run, in a folder of its own that is removed at exit.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchpage {

struct Folder {
    std::string name;
    Folder() {
        char pattern[] = "/tmp/pagevue-bench-XXXXXX";
        name = mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ignored;
        std::filesystem::remove_all(name, ignored);
    }
};

inline Folder& folder() {
    static Folder f;
    return f;
}

// The PCX file of the page, or "" when Ghostscript could not make it. The viewer runs headless
// on the virtual clock.
inline const std::string& pagefile() {
    static const std::string file = [] {
        setenv("DOSHOST_DISPLAY", "headless", 1);
        setenv("DOSHOST_CLOCK", "virtual", 1);
        const std::string ps = folder().name + "/page.ps", pcx = folder().name + "/page.pcx";
        if (FILE* f = std::fopen(ps.c_str(), "w")) {
            std::fputs(R"(%!PS
/Helvetica findfont 14 scalefont setfont
0 1 45 { /i exch def 50 740 i 15 mul sub moveto (Benchmark page: text and lines to give the coders real work ) show i 3 string cvs show } for
0.5 setlinewidth 0 1 60 { /i exch def 40 i 9 mul add 40 moveto 560 i 11 mul add 90 lineto stroke } for
showpage
)",
                       f);
            std::fclose(f);
        }
        const std::string gs =
            "gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pcxmono -r204x196 -g1728x2200 -sOutputFile=" + pcx + " " + ps;
        return std::system(gs.c_str()) == 0 ? pcx : std::string();
    }();
    return file;
}

} // namespace benchpage
