#pragma once
// The spore cloud's storage, and the work of its phases (SporeCloud.h gives the model).
//
// Layout. Every genome with spores in the cloud owns a column; the existing cells are the
// rows (slots, in index order). Amounts lie in chunks of `chunkWidth` columns, each chunk
// a dense table of one row per slot, so that a row of a chunk is one aligned run of
// doubles. An absent entry holds +0. Which entries exist is a separate bit table
// (`presence`, one bit per slot and column).
//
// Why: from the first minutes of the experiment every cell above the ground holds nearly
// every genome of the cloud, and each flux phase adds to its cells the genomes only their
// neighbour has, with amount 0: after the six fluxes the table is full. So the entries
// are a dense table, and the faint ones that come and go every period are bits, not
// insertions.
//
// One pass per period. Amounts change only at growth, commit and deposits; a flux only
// builds next amounts. So the state of a cell at any moment of a period is a function of
// the amounts at the period's start in the cell and its six neighbours, the deposits made
// since, and which entries existed in each phase. The phases between growth and commit
// therefore only move the bits (and count the references the new entries hold), keeping
// one bit table per phase; the commit computes every next amount of the period in one
// pass, in the same sequence of floating-point operations as the phase-by-phase
// algorithm. The pass reads the table and writes a spare one, which then takes its place:
// its parts (a chunk's columns over a range of slots) are independent, and it streams
// the table through memory once in each direction. A sample between phases
// computes its one cell the same way. Deposits made after growth are logged with the
// phase they fell in and replayed exactly for the columns they touch.
//
// The one-pass sum takes the same operations as the merge of two lists whenever no
// amount in the exchange has its sign bit set (the merge's "only in P" and "only in Q"
// cases then equal the "in both" case with an absent amount of +0). Amounts are never
// negative in practice; where one is, and for coefficients or rates out of their usual
// range, the entries concerned are replayed case by case. Every condition of the one
// pass is listed above commitLazy (SporeStoreOnePass.cpp).
//
// Modes. Settled: after a commit (or before the first growth), every next amount equals
// its amount and the table holds the amounts. Lazy: from growth to the commit, the
// phases coming in their scheduled order (growth, -x, +x, -y, +y, -z, +z). Eager: any
// other order of phases (tests run phases alone); the period is then computed phase by
// phase, as the merge of the entry lists does it, with an explicit table of next
// amounts, until the next commit settles it.
//
// Threads: only the simulation thread calls the store; the passes inside a phase run on
// the pool of parallel/ParallelFor.h, each writing rows, bytes or per-thread counters of
// its own.
//
// Files: SporeStore.cpp holds the tables, columns and bits, the choice of mode at each
// phase, deposits, releases and reading, and the eager (phase-by-phase) path;
// SporeStoreOnePass.cpp the lazy period; SporeSums.h the arithmetic of its one pass.

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "world/SporeCloud.h"
#include "world/SporeSums.h"

class SporeStore
{
public:
    typedef SporeCloud::Genome Genome;
    typedef SporeCloud::Cell Cell;

    // Genomes per chunk of the amount tables: the lanes of a row of the sums, 16, so that
    // a chunk's presence bits are two whole bytes of a 64-bit word.
    static constexpr int chunkWidth = SporeSums::lanes;
    static constexpr int chunksPerWord = 64 / chunkWidth;
    static_assert(chunkWidth == 16 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
                  "the commit moves a chunk's presence bits as the two bytes they fill in a word");

    // Takes the cloud's cells as they are now (after any removals).
    explicit SporeStore(SporeCloud& cloud);
    SporeStore(const SporeStore&) = delete;
    SporeStore& operator=(const SporeStore&) = delete;
    // Releases the reference of every entry.
    ~SporeStore();

    // The phases, on the cloud's active list; the cloud rebuilds the list itself after
    // beforeRebuild.
    void grow();
    void flux(int direction);
    void commit();
    void beforeRebuild();

    void deposit(Cell* cell, Genome* genome, double amount);
    void releaseCell(Cell* cell);

    // One entry as a sample sees it.
    struct Item
    {
        Genome* genome;
        double amount, nextAmount;
    };
    // The cell's entries now, in list order.
    void entries(const Cell* cell, std::vector<Item>& items);

    // Increases at every phase, deposit and release: a list built at one count is the
    // cell's list as long as the count stays.
    std::uint64_t changes() const { return changeCount; }

private:
    enum class Mode { Settled, Lazy, Eager };

    // One column's entry of one slot while a period is replayed.
    struct Replayed
    {
        bool present;
        double amount, next;
    };

    // A deposit of the current lazy period.
    struct Deposit
    {
        int slot, column;
        int step;  // flux phases run before it
        double amount;
        bool created;    // the deposit made the entry
        int nextInSlot;  // the slot's next deposit, -1 at the end
    };

    // The neighbours whose rows an active slot's sum reads, in phase order.
    struct Exchange
    {
        int rows[SporeCloud::directionCount];
        unsigned char phases[SporeCloud::directionCount];
        int used;
        unsigned grew;  // bit u: neighbour u is active and grew
    };

    // Amount tables: one aligned block per chunk, slotCount rows of chunkWidth doubles.
    class Table
    {
    public:
        Table() = default;
        Table(const Table&) = delete;
        Table& operator=(const Table&) = delete;
        ~Table();
        void resize(int chunks, int rows);  // new chunks hold +0
        double* row(int chunk, int slot)
        {
            return blocks[chunk] + static_cast<std::size_t>(slot) * chunkWidth;
        }
        const double* row(int chunk, int slot) const
        {
            return blocks[chunk] + static_cast<std::size_t>(slot) * chunkWidth;
        }
        double& at(int slot, int column) { return row(column / chunkWidth, slot)[column % chunkWidth]; }
        double at(int slot, int column) const { return row(column / chunkWidth, slot)[column % chunkWidth]; }
        int chunks() const { return static_cast<int>(blocks.size()); }
        void swap(Table& other) { blocks.swap(other.blocks), std::swap(rows, other.rows); }
        void copyFrom(const Table& other);

    private:
        std::vector<double*> blocks;
        int rows = 0;
    };

    //---- columns
    int columnFor(Genome* genome);  // the genome's column, made on its first entry
    void growColumns();
    void freeColumn(int column);
    // Applies the change of entries per column (a count per column) to the genomes'
    // references; frees the columns left without entries.
    void applyEntryChanges(const std::vector<long>& delta);

    //---- presence bits
    std::uint64_t* bits(int buffer, int slot)
    {
        return presence[buffer].data() + static_cast<std::size_t>(slot) * words;
    }
    const std::uint64_t* bits(int buffer, int slot) const
    {
        return presence[buffer].data() + static_cast<std::size_t>(slot) * words;
    }
    bool present(int buffer, int slot, int column) const
    {
        return bits(buffer, slot)[column / 64] >> (column % 64) & 1;
    }
    void setPresent(int buffer, int slot, int column)
    {
        bits(buffer, slot)[column / 64] |= std::uint64_t(1) << (column % 64);
    }
    void clearPresent(int buffer, int slot, int column)
    {
        bits(buffer, slot)[column / 64] &= ~(std::uint64_t(1) << (column % 64));
    }

    //---- lazy periods
    void startLazyPeriod();
    double grown(int column, double amount) const { return amount + growth[column] * amount; }
    // The entry of (slot, column) after `phases` flux phases of the lazy period, with the
    // deposits made until then, computed case by case.
    Replayed replay(int slot, int column, int phases) const;
    // What `reader` finds of (slot, column) in flux phase `phase`.
    Replayed seenBy(int slot, int column, int phase, int reader) const;
    bool createdAt(int slot, int column, int step) const;
    // The entries of one chunk of a slot after `phases` flux phases: amounts and next
    // amounts of all its columns (absent ones hold +0 and a meaningless next).
    void evaluate(int slot, int chunk, int phases, double* amounts, double* nexts) const;
    // Columns of the deposits logged in the slot and its neighbours.
    void depositedColumns(int slot, std::vector<int>& columns) const;
    // One lazy flux phase: the entries the phase creates.
    void propagate(int direction);
    void commitLazy();
    void clearLog();
    // Turns a lazy period into an eager one, at its current point.
    void makeEager();

    //---- eager periods
    void growEager();
    void fluxEager(int direction);
    // Commit of a settled or eager period.
    void commitEager();

    void activateAfterCommit(const std::vector<unsigned char>& nonEmpty);

    // Zeroes one entry counter per column for every thread of the pool.
    void resetCounters();
    // The counters of all threads, per column.
    std::vector<long> summedCounters() const;

    // Calls visit(column) for every set bit of the words, lowest first.
    template <class Visit>
    static void forEachBit(const std::uint64_t* words, int count, Visit visit)
    {
        for (int w = 0; w < count; ++w)
            for (std::uint64_t bits = words[w]; bits; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
    }

    SporeCloud& cloud;

    // Slots: the existing cells in index order.
    int slotCount = 0;
    std::vector<Cell*> cellOfSlot;
    std::vector<std::array<int, SporeCloud::directionCount>> neighbourSlots;
    // Per axis, the slots of every line along it (same other two indices), in index
    // order: lineStarts[axis][k] .. lineStarts[axis][k + 1] in lineSlots[axis].
    std::vector<int> lineSlots[3];
    std::vector<int> lineStarts[3];

    // Columns.
    int capacity = 0;               // columns, a multiple of 64
    int words = 0;                  // capacity / 64
    std::vector<Genome*> genomes;   // per column, null when free
    std::vector<long> entryCounts;  // per column: entries in the cloud
    std::vector<int> freeColumns;   // taken from the back
    std::unordered_map<const Genome*, int> columnOf;
    std::vector<int> ordered;    // the used columns by genome serial number
    std::vector<double> growth;  // per column: dt r of the period's growth

    // Entries.
    Table amounts;
    Table nexts;  // eager periods only
    // Presence: buffer 0 holds the entries at the start of the fluxes, buffer f + 1 those
    // after flux phase f, each with the deposits made after it; `current` is the one in
    // force (settled and eager periods keep theirs in place).
    std::vector<std::uint64_t> presence[SporeCloud::directionCount + 1];
    int current = 0;

    Mode mode = Mode::Settled;
    // Lazy period.
    int fluxesDone = 0;
    std::vector<unsigned char> activeNow;  // per slot: in the active list at growth
    std::vector<int> activeSlots;          // the active list at growth, in index order
    double coefficient[SporeCloud::directionCount] = {};
    // safeAfter[f]: the one-pass sum holds through f flux phases as far as the rates and
    // coefficients go (amounts are checked as they are read).
    bool safeAfter[SporeCloud::directionCount + 1] = {};
    std::vector<Deposit> log;
    std::vector<int> logHead, logTail;  // per slot, -1 when none
    std::vector<int> loggedSlots;
    std::vector<unsigned char> nearDeposit;  // per slot: a deposit in it or a neighbour

    // Per-thread entry counters of the passes, and the bit-sliced counters of the fluxes
    // (countPlanes planes a word: any count of slots fits).
    std::vector<std::vector<long>> threadCounts;
    static constexpr int countPlanes = 32;
    std::vector<std::vector<std::uint64_t>> threadPlanes;
    // Commit pass: the next period's amounts, swapped with `amounts` at its end; and per
    // active slot, the neighbour rows its exchanges read.
    Table spare;
    std::vector<std::uint64_t> committedBits;  // presence after the commit, then buffer 0
    std::vector<Exchange> exchanges;

    std::uint64_t changeCount = 0;
};
