// Stands in for a browser or the desktop's opener in the end-to-end tests: appends its arguments
// as one line (separated by tabs) to the file named by $KA_RECORD_FILE.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* file = std::getenv("KA_RECORD_FILE");
    if (!file) return 2;
    FILE* f = std::fopen(file, "ab");
    if (!f) return 3;
    for (int i = 1; i < argc; ++i) std::fprintf(f, "%s%s", i > 1 ? "\t" : "", argv[i]);
    std::fprintf(f, "\n");
    std::fclose(f);
    return 0;
}
