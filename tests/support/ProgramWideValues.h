#pragma once
// One snapshot of the values the library keeps program-wide, for the fixtures of the
// tests: the settings of shell/Settings.h, the class-wide parameters and switches of
// AgentCore, Localized, TerrainAgent, OvraneAgent and DrawableSporeCloud, the message
// switches, the random seed's value, the population counts and the population listeners.
// A fixture takes it in SetUp and restores it in TearDown, so that a test may change any
// of them and leaves none changed. Values of a program's own (its class-wide constants)
// join the snapshot through keep.
//
// Objects are not values and stay out of it: what is placed in the world, the spatial
// index, the result files, the statistics tables and the generator's state; a fixture
// that makes them takes them down itself. The world periods and origins belong to the
// spatial index that set them: they are put back while the index is the one of the
// snapshot, and an index made during the test and left in place keeps its own (a world
// built once per process, as the programs build theirs).
//
//   void SetUp() override { programWide.take(); programWide.keep(MyAgent::limit); ... }
//   void TearDown() override { ...delete what the test made...; programWide.restore(); }

#include <atomic>
#include <functional>
#include <vector>

class ProgramWideValues
{
public:
    ProgramWideValues() = default;
    ProgramWideValues(const ProgramWideValues&) = delete;
    ProgramWideValues& operator=(const ProgramWideValues&) = delete;
    // Whatever is still held is put back.
    ~ProgramWideValues() { restore(); }

    // Records the library's values as they are now; a snapshot still held is put back
    // first.
    void take();

    // Adds the present values of the given variables to the snapshot.
    template <class... T>
    void keep(T&... variables)
    {
        (keepOne(variables), ...);
    }

    // Puts every recorded value back, the last kept first, and forgets them; a second
    // call does nothing.
    void restore();

private:
    template <class T>
    void keepOne(T& variable)
    {
        restorers.push_back([&variable, saved = T(variable)] { variable = saved; });
    }

    template <class T>
    void keepOne(std::atomic<T>& variable)
    {
        restorers.push_back([&variable, saved = variable.load()] { variable.store(saved); });
    }

    std::vector<std::function<void()>> restorers;
};
