#pragma once
// A three-dimensional field of scent over an axis-aligned box, cut into nx x ny x nz cells.
// Every cell holds, for each genome whose spores are present there, one entry with an
// amount. Agents deposit spores of their own genome where they stand and sample the
// entries of the cell where they stand; the cloud makes the spores grow or decay at their
// genome's rate, diffuse between face-adjacent cells and vanish once they fall to a
// threshold.
//
// Geometry: cell (ix, iy, iz) covers [x0 + ix cx, x0 + (ix + 1) cx) and likewise in y and
// z, with cx = sizeX / nx. The field wraps in x and y (a cell's -x neighbour in column 0 is
// the cell in column nx - 1) and is closed at the bottom and the top layer and wherever a
// cell is missing: no spore crosses a face that has no cell behind it.
//
// Diffusion: an explicit finite-difference scheme split into nine phases, each a periodic
// scheduler item posted by start, in this order within each period of length dt:
//   commit (on the period boundary), rebuildActiveList, growPhase, then the six flux
//   phases -x, +x, -y, +y, -z, +z.
// growPhase turns amount into amount (1 + dt r) and starts the next amount from it; each
// flux phase adds to a cell's next amount dt D / c^2 times the difference of amounts with
// its neighbour in one direction (c the cell side along that axis); commit makes the next
// amounts current and drops the faint ones. The scheme is stable while
// s = dt D (1/cx^2 + 1/cy^2 + 1/cz^2) < 0.5, which start checks.
//
// Active list: the phases visit only the active cells, so the cost follows the scented
// region, not the box. After each rebuild the list holds the cells that had entries after
// the last commit, their existing neighbours, and the cells deposited into since the last
// rebuild. Only active cells are written; their inactive neighbours are read. So mass is
// conserved, apart from growth and the threshold, between cells that are both active; a
// fresh deposit into a cell whose neighbours are all inactive loses its first period's
// outflow, which no neighbour receives.
//
// Storage (SporeStore): the amounts lie in one dense table per group of genomes, a row per
// cell; a phase does not touch the amounts at all but only the bits that say which
// entries exist, and the commit computes the whole period's growth and six exchanges in
// one pass over the table. A deposit or a sample between two phases sees exactly the
// state the phase-by-phase algorithm would have: a sample builds the cell's list on
// demand, and the commit replays the deposits of the period where they fell.
//
// Threads: start runs on the main thread at start-up; the phases, deposit and sample run
// on the simulation thread only, so the cloud takes no lock and the genomes' reference
// counts are plain integers. Within a phase the work is spread over a thread pool
// (parallel/ParallelFor.h); the results do not depend on the number of threads.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class SporeStore;

class SporeCloud
{
public:
    class Genome;
    struct Entry;
    struct Cell;
    class EntryList;

    // Makes one cell, or returns null where there is to be none; called once per place, in
    // index order, with the argument given to the constructor. The cloud owns the cells.
    typedef Cell* (*CellFactory)(int argument);

    // Neighbour slots of a cell, and the order of the six flux coefficients.
    enum Direction { MinusX, PlusX, MinusY, PlusY, MinusZ, PlusZ };
    static constexpr int directionCount = 6;

    // Builds the box with no spores and an empty active list; one factory call per cell,
    // in index order. The phases run only once start has scheduled them.
    SporeCloud(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ, int nx, int ny,
               int nz, double diffusionCoefficient, double threshold, CellFactory cellFactory = newSporeCell,
               int factoryArgument = 0);
    SporeCloud(const SporeCloud&) = delete;
    SporeCloud& operator=(const SporeCloud&) = delete;
    // Releases every entry and deletes the cells. The periodic items are not cancelled:
    // a cloud that the scheduler still runs must outlive it.
    virtual ~SporeCloud();

    // The commit phase: for every active cell, drops the entries whose next amount is at
    // or below the threshold (or negative) and makes the others' next amount current;
    // then flags every cell that still has entries, and its neighbours, for the next
    // rebuild.
    virtual void commit();
    // Fixes the time step dt (simulated time units) and schedules the nine phases on
    // `simulator`. Refuses, returning false, a step that is not above 0 (silently) or an
    // unstable one (s >= 0.5, with an error line on standard error); otherwise writes the
    // stability number on standard output. Called once, at start-up, after the cells are
    // final; builds the cloud's storage, throwing std::bad_alloc when memory runs out.
    virtual bool start(double dt);
    // Adds `amount` of the genome's spores to the cell holding (x, y, z); nothing where
    // there is no cell. The deposit is in the field at once, takes part in the current
    // period when its cell is active, else from the next rebuild on, and (being above the
    // threshold) survives the commit that follows it.
    virtual void deposit(double x, double y, double z, Genome* genome, double amount);
    // First entry of the cell holding (x, y, z), in genome order; null when there is no
    // cell or no spore. The list is built for the call and stays valid until the cell is
    // next sampled after a phase or a deposit.
    virtual Entry* sample(double x, double y, double z);

    // Visits the cell's entries in list order, as a sample would give them, without
    // building the list.
    void forEachEntry(
        const Cell* cell,
        const std::function<void(const Genome* genome, double amount, double nextAmount)>& visit);

    // Diffusion phases, run by the cloud's own periodic items.
    void growPhase();
    void fluxFromMinusX();
    void fluxFromPlusX();
    void fluxFromMinusY();
    void fluxFromPlusY();
    void fluxFromMinusZ();
    void fluxFromPlusZ();
    // The active list becomes every flagged cell, in all-cells order; flags are cleared.
    void rebuildActiveList();

    // Removes every entry of the cell, releasing each genome reference.
    static void releaseCellEntries(Cell* cell);
    // The default factory: a plain cell everywhere.
    static Cell* newSporeCell(int argument);

    // D as given to the constructor (the result files' header records it).
    double getDiffusionCoefficient() const { return diffusionCoefficient; }

    // Index of cell (ix, iy, iz) in `cells`: x fastest.
    int cellIndex(int ix, int iy, int iz) const { return ix + nx * (iy + ny * iz); }
    // The cell holding (x, y, z), or null where there is none. x and y wrap by the box
    // sides; z is clamped into the box.
    Cell* locate(double x, double y, double z) const;

    std::vector<Cell*> cells;  // cellCount slots, x fastest; null where there is no cell
    int cellCount;
    Cell* firstCell;    // every existing cell once, in index order, linked by nextCell
    Cell* firstActive;  // the active list, linked by nextActive
    double x0, y0, z0;  // low corner of the box
    double sizeX, sizeY, sizeZ;
    int nx, ny, nz;    // cells per axis
    double timeStep;   // dt; 0 until start
    double threshold;  // an entry whose next amount is at or below it is dropped at commit
    // Per Direction: D / c^2 with c the cell side along that axis (per unit of time);
    // start multiplies them by dt, after which each is the fraction exchanged per period.
    double coefficients[directionCount];
    double diffusionCoefficient;  // D, area per unit of simulated time

private:
    friend class SporeStore;
    friend class EntryList;

    // One flux phase: every active cell P with a neighbour Q in `direction` takes
    // c (Q's amount - P's amount) per genome into its next amount (c the direction's
    // coefficient). Only P's entries are written; a genome present only in Q gets a new
    // entry in P with amount 0.
    void fluxFrom(Direction direction);
    // The cell's entries built into its own list (Cell::entries reads it).
    Entry* entriesOf(Cell* cell);
    // The storage, built at the first phase, deposit or sample: a derived constructor may
    // still remove cells after this one.
    SporeStore& store();

    std::unique_ptr<SporeStore> storage;
};

// The tag of spores: a genome is shared by intrusive reference count between its creator
// (an agent) and every spore entry that carries it, and lives while any of them holds it.
class SporeCloud::Genome
{
public:
    // The creator's reference: the count starts at 1.
    explicit Genome(double decayRate = 0.0)
        : referenceCount(1),
          decayRate(decayRate),
          serialNumber(nextSerialNumber.fetch_add(1, std::memory_order_relaxed))
    {}
    Genome(const Genome&) = delete;
    Genome& operator=(const Genome&) = delete;

    void addReference() { ++referenceCount; }
    // Gives up one reference; the last one deletes the genome through its virtual
    // destructor.
    void releaseReference()
    {
        if (--referenceCount == 0) delete this;
    }
    // The same for `count` references at once (the cloud's entries come and go by the
    // thousand).
    void addReferences(int count) { referenceCount += count; }
    void releaseReferences(int count)
    {
        referenceCount -= count;
        if (count > 0 && referenceCount == 0) delete this;
    }

    int referenceCount;
    double decayRate;  // r: growth rate of the spores per unit of simulated time; < 0 decays
    // Order of creation, unique over the program's life: every cell lists its entries by
    // it, so the lists (and what the agents pick from them) do not depend on where the
    // allocator puts the genomes.
    const std::uint64_t serialNumber;

protected:
    // Only releaseReference deletes a genome.
    virtual ~Genome() = default;

private:
    // Genomes may be made on any thread (tests build them beside a running simulation).
    static std::atomic<std::uint64_t> nextSerialNumber;
};

// One genome's spores in one cell, as a sample gives it. An entry stands for a reference to
// its genome, which the cloud holds while the entry exists. The entries of a sampled cell
// lie side by side in a list built for the sample; `next` and `prev` link neighbours in
// it.
struct SporeCloud::Entry
{
    Genome* genome;
    double amount;      // the current amount
    double nextAmount;  // the amount being built for the end of the period
    Entry* next;        // the cell's list, sorted by genome serial number
    Entry* prev;
};

// The head of a cell's entry list, read like a pointer (`cell->entries`, `->next`, compared
// with null): each read builds the list from the cloud's storage, as a sample does.
class SporeCloud::EntryList
{
public:
    explicit EntryList(Cell* cell) : cell(cell) {}
    EntryList(const EntryList&) = delete;
    EntryList& operator=(const EntryList&) = delete;

    operator Entry*() const;
    Entry* operator->() const { return *this; }

private:
    Cell* cell;
};

// A cell of the grid. Virtual destructor: factories may return cells that carry more data
// after these fields, and the cloud deletes them through this type.
struct SporeCloud::Cell
{
    Cell() = default;
    Cell(const Cell&) = delete;
    Cell& operator=(const Cell&) = delete;
    virtual ~Cell() = default;

    Cell* neighbours[directionCount] = {};  // per Direction; null where no cell exists
    Cell* nextCell = nullptr;               // next cell of the all-cells list
    Cell* nextActive = nullptr;             // next cell of the active list
    EntryList entries{this};                // at most one per genome, sorted by genome serial number
    bool active = false;                    // to be in the active list after the next rebuild

    // The cloud's own bookkeeping.
    SporeCloud* owner = nullptr;  // the cloud that made the cell
    int slot = -1;                // row of the cell in the storage's tables
    // The list that the last sample or read of `entries` built, and the cloud's change
    // count it was built at.
    std::vector<Entry> sampled;
    std::uint64_t sampledAt = ~std::uint64_t(0);
};
