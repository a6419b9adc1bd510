#include "world/SporeCloud.h"

#include <cmath>
#include <iostream>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"

namespace {
// The one total order of genomes that every entry list follows: their creation order.
bool precedes(const SporeCloud::Genome* a, const SporeCloud::Genome* b)
{
    return a->serialNumber < b->serialNumber;
}

// Index along one wrapping axis of the coordinate `offset` from the box's low side.
int wrappedIndex(double offset, double size, int count)
{
    double f = std::fmod(offset, size);
    if (f < 0.0) f += size;
    const double u = f * count / size;
    // A coordinate a hair below the low side wraps onto the high side itself, where u
    // rounds to count: that is column 0. The test also keeps a non-finite coordinate
    // inside the grid.
    return u < count ? static_cast<int>(u) : 0;
}
}  // namespace

std::atomic<std::uint64_t> SporeCloud::Genome::nextSerialNumber{0};

//---- construction ---------------------------------------------------------------------

SporeCloud::SporeCloud(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ, int nx,
                       int ny, int nz, double diffusionCoefficient, double threshold, CellFactory cellFactory,
                       int factoryArgument)
    : cellCount(nx * ny * nz),
      firstCell(nullptr),
      firstActive(nullptr),
      x0(x0),
      y0(y0),
      z0(z0),
      sizeX(sizeX),
      sizeY(sizeY),
      sizeZ(sizeZ),
      nx(nx),
      ny(ny),
      nz(nz),
      timeStep(0.0),
      threshold(threshold),
      diffusionCoefficient(diffusionCoefficient)
{
    cells.resize(cellCount);
    for (int i = 0; i < cellCount; ++i) cells[i] = cellFactory(factoryArgument);

    // Neighbours wrap in x and y; the bottom and top layers have none below and above.
    Cell** lastLink = &firstCell;
    for (int iz = 0; iz < nz; ++iz) {
        for (int iy = 0; iy < ny; ++iy) {
            for (int ix = 0; ix < nx; ++ix) {
                Cell* cell = cells[cellIndex(ix, iy, iz)];
                if (!cell) continue;
                cell->neighbours[MinusX] = cells[cellIndex((ix + nx - 1) % nx, iy, iz)];
                cell->neighbours[PlusX] = cells[cellIndex((ix + 1) % nx, iy, iz)];
                cell->neighbours[MinusY] = cells[cellIndex(ix, (iy + ny - 1) % ny, iz)];
                cell->neighbours[PlusY] = cells[cellIndex(ix, (iy + 1) % ny, iz)];
                cell->neighbours[MinusZ] = iz > 0 ? cells[cellIndex(ix, iy, iz - 1)] : nullptr;
                cell->neighbours[PlusZ] = iz + 1 < nz ? cells[cellIndex(ix, iy, iz + 1)] : nullptr;
                cell->entries = nullptr;
                cell->active = false;
                cell->nextCell = nullptr;
                *lastLink = cell;
                lastLink = &cell->nextCell;
            }
        }
    }

    const double cx = sizeX / nx;
    const double cy = sizeY / ny;
    const double cz = sizeZ / nz;
    coefficients[MinusX] = coefficients[PlusX] = diffusionCoefficient / (cx * cx);
    coefficients[MinusY] = coefficients[PlusY] = diffusionCoefficient / (cy * cy);
    coefficients[MinusZ] = coefficients[PlusZ] = diffusionCoefficient / (cz * cz);
}

SporeCloud::~SporeCloud()
{
    for (Cell* cell : cells) {
        if (!cell) continue;
        releaseCellEntries(cell);
        delete cell;
    }
}

SporeCloud::Cell* SporeCloud::newSporeCell(int) { return new Cell; }

void SporeCloud::releaseCellEntries(Cell* cell)
{
    // The cell is empty before the first genome goes, as its destructor may run.
    std::vector<Entry> released;
    released.swap(cell->storage);
    cell->entries = nullptr;
    for (const Entry& entry : released) entry.genome->releaseReference();
}

void SporeCloud::relink(Cell* cell, std::size_t from)
{
    std::vector<Entry>& storage = cell->storage;
    const std::size_t count = storage.size();
    Entry* entries = storage.data();
    cell->entries = count ? entries : nullptr;
    for (std::size_t i = from ? from - 1 : 0; i < count; ++i) {
        entries[i].prev = i ? &entries[i - 1] : nullptr;
        entries[i].next = i + 1 < count ? &entries[i + 1] : nullptr;
    }
}

//---- start ----------------------------------------------------------------------------

bool SporeCloud::start(double dt)
{
    // A negative step is refused without a word. A step of 0 (or NaN) would make the nine
    // items repeat at one instant for ever: refused the same way.
    if (!(dt > 0.0)) return false;
    timeStep = dt;

    const double s = dt * (coefficients[MinusX] + coefficients[MinusY] + coefficients[MinusZ]);
    if (s >= 0.5) {
        std::cerr << "Error! Cloud spore diffusion process is out of stability range: " << s << ">=0.5"
                  << std::endl;
        return false;
    }
    if (s >= 0.45)
        std::cout << "Warning! Cloud spore diffusion process is close to instability: " << s
                  << " close to 0.5" << std::endl;
    else
        std::cout << "stableCondition=" << s << std::endl;

    for (double& coefficient : coefficients) coefficient *= dt;

    // Every period of length dt then runs: the commit on the period boundary, the rebuild
    // about 0.048 dt later, growth and the six fluxes spread over the period, the next
    // commit.
    typedef Simulator::CyclicDispatcher<SporeCloud> Phase;
    const double now = simulator->getTime();
    const double slice = dt / 7.0;
    simulator->postAt(now + slice * 0.666, new Phase(this, &SporeCloud::growPhase, dt));
    simulator->postAt(now + slice * 1.333, new Phase(this, &SporeCloud::fluxFromMinusX, dt));
    simulator->postAt(now + slice * 2.333, new Phase(this, &SporeCloud::fluxFromPlusX, dt));
    simulator->postAt(now + slice * 3.333, new Phase(this, &SporeCloud::fluxFromMinusY, dt));
    simulator->postAt(now + slice * 4.333, new Phase(this, &SporeCloud::fluxFromPlusY, dt));
    simulator->postAt(now + slice * 5.333, new Phase(this, &SporeCloud::fluxFromMinusZ, dt));
    simulator->postAt(now + slice * 6.333, new Phase(this, &SporeCloud::fluxFromPlusZ, dt));
    // Bound through the virtual member: a derived cloud's commit runs.
    simulator->postAt(now + dt, new Phase(this, &SporeCloud::commit, dt));
    simulator->postAt(now + slice * 7.333, new Phase(this, &SporeCloud::rebuildActiveList, dt));
    return true;
}

//---- phases ---------------------------------------------------------------------------

void SporeCloud::growPhase()
{
    for (Cell* cell = firstActive; cell; cell = cell->nextActive) {
        for (Entry& entry : cell->storage) {
            entry.amount += timeStep * entry.genome->decayRate * entry.amount;
            entry.nextAmount = entry.amount;
        }
    }
}

void SporeCloud::fluxFrom(Direction direction)
{
    const double c = coefficients[direction];
    for (Cell* cell = firstActive; cell; cell = cell->nextActive) {
        const Cell* neighbour = cell->neighbours[direction];
        if (!neighbour) continue;

        // Merge of the two lists in genome order, first for the genomes that P has. With a
        // single column (or row) a cell is its own neighbour: every genome is then in both
        // lists and the exchange is 0.
        std::vector<Entry>& storage = cell->storage;
        const std::size_t count = storage.size();
        Entry* mine = storage.data();
        Entry* const mineEnd = mine + count;
        const Entry* const theirsBegin = neighbour->storage.data();
        const Entry* const theirsEnd = theirsBegin + neighbour->storage.size();
        std::size_t missing = 0;
        for (const Entry* theirs = theirsBegin; theirs != theirsEnd; ++theirs) {
            while (mine != mineEnd && precedes(mine->genome, theirs->genome)) {
                mine->nextAmount -= c * mine->amount;
                ++mine;
            }
            if (mine != mineEnd && mine->genome == theirs->genome) {
                mine->nextAmount += c * (theirs->amount - mine->amount);
                ++mine;
            } else {
                ++missing;
            }
        }
        for (; mine != mineEnd; ++mine) mine->nextAmount -= c * mine->amount;
        if (!missing) continue;

        // Then a new entry for each genome that only Q has, at its sorted place: a merge
        // from the back, which moves only the entries after the first new one. Q is
        // another cell here, so growing P's storage leaves Q's in place.
        const Entry* const before = storage.data();
        storage.resize(count + missing);
        Entry* const entries = storage.data();
        std::ptrdiff_t i = static_cast<std::ptrdiff_t>(count) - 1;
        std::ptrdiff_t w = static_cast<std::ptrdiff_t>(count + missing) - 1;
        const Entry* theirs = theirsEnd - 1;
        while (w > i) {
            if (i >= 0 && precedes(theirs->genome, entries[i].genome)) {
                entries[w--] = entries[i--];
            } else if (i >= 0 && entries[i].genome == theirs->genome) {
                entries[w--] = entries[i--];
                --theirs;
            } else {
                theirs->genome->addReference();
                entries[w--] = Entry{theirs->genome, 0.0, c * theirs->amount, nullptr, nullptr};
                --theirs;
            }
        }
        relink(cell, entries == before ? static_cast<std::size_t>(w + 1) : 0);
    }
}

void SporeCloud::fluxFromMinusX() { fluxFrom(MinusX); }
void SporeCloud::fluxFromPlusX() { fluxFrom(PlusX); }
void SporeCloud::fluxFromMinusY() { fluxFrom(MinusY); }
void SporeCloud::fluxFromPlusY() { fluxFrom(PlusY); }
void SporeCloud::fluxFromMinusZ() { fluxFrom(MinusZ); }
void SporeCloud::fluxFromPlusZ() { fluxFrom(PlusZ); }

void SporeCloud::commit()
{
    for (Cell* cell = firstActive; cell; cell = cell->nextActive) {
        // Kept entries close up in place, in list order; genomes are released in list order.
        std::vector<Entry>& storage = cell->storage;
        const std::size_t count = storage.size();
        Entry* const entries = storage.data();
        std::size_t kept = 0;
        std::size_t firstDropped = count;
        for (std::size_t i = 0; i < count; ++i) {
            Entry& entry = entries[i];
            // Not above the threshold, negative, or not a number: the scent is gone.
            if (!(entry.nextAmount > threshold && entry.nextAmount >= 0.0)) {
                if (firstDropped == count) firstDropped = i;
                entry.genome->releaseReference();
            } else {
                entry.amount = entry.nextAmount;
                if (kept != i) entries[kept] = entry;
                ++kept;
            }
        }
        if (kept != count) {
            storage.resize(kept);
            relink(cell, firstDropped);
        }
        if (cell->entries) {
            cell->active = true;
            for (Cell* neighbour : cell->neighbours)
                if (neighbour) neighbour->active = true;
        }
    }
}

void SporeCloud::rebuildActiveList()
{
    Cell** lastLink = &firstActive;
    for (Cell* cell = firstCell; cell; cell = cell->nextCell) {
        if (!cell->active) continue;
        cell->active = false;
        *lastLink = cell;
        lastLink = &cell->nextActive;
    }
    *lastLink = nullptr;
}

//---- deposit and sample ---------------------------------------------------------------

SporeCloud::Cell* SporeCloud::locate(double x, double y, double z) const
{
    if (z < z0)
        z = z0;
    else if (z >= z0 + sizeZ)
        z = z0 + sizeZ - 1e-7;
    const int ix = wrappedIndex(x - x0, sizeX, nx);
    const int iy = wrappedIndex(y - y0, sizeY, ny);
    // Clamped into the top layer, which a box too tall for the 1e-7 margin (or a
    // non-finite z) would otherwise miss.
    const double w = (z - z0) * nz / sizeZ;
    const int iz = w < nz ? static_cast<int>(w) : nz - 1;
    return cells[cellIndex(ix, iy, iz)];
}

void SporeCloud::deposit(double x, double y, double z, Genome* genome, double amount)
{
    Cell* cell = locate(x, y, z);
    if (!cell) return;

    std::vector<Entry>& storage = cell->storage;
    std::size_t i = 0;
    while (i < storage.size() && precedes(storage[i].genome, genome)) ++i;
    if (i < storage.size() && storage[i].genome == genome) {
        storage[i].amount += amount;
        storage[i].nextAmount += amount;
    } else {
        genome->addReference();
        const Entry* const before = storage.data();
        storage.insert(storage.begin() + static_cast<std::ptrdiff_t>(i),
                       Entry{genome, amount, amount, nullptr, nullptr});
        relink(cell, storage.data() == before ? i : 0);
    }
    cell->active = true;
}

SporeCloud::Entry* SporeCloud::sample(double x, double y, double z)
{
    const Cell* cell = locate(x, y, z);
    return cell ? cell->entries : nullptr;
}
