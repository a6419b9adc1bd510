#pragma once
// Runs a test inside a fresh empty directory, so that files the code writes into the
// working directory are the test's own; the directory is removed afterwards.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class ScratchDirectory
{
public:
    ScratchDirectory()
    {
        char pattern[] = "/tmp/trellum-test-XXXXXX";
        path = mkdtemp(pattern);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~ScratchDirectory()
    {
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::filesystem::path path;
    std::filesystem::path previous;
};
