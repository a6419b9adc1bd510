#include "world/SporeCloud.h"

#include <cmath>
#include <iostream>

#include "scheduler/Simulator.h"
#include "shell/Settings.h"
#include "world/SporeStore.h"

namespace {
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
                cell->owner = this;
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
    // The entries' references go first, then the cells.
    storage.reset();
    for (Cell* cell : cells) delete cell;
}

SporeCloud::Cell* SporeCloud::newSporeCell(int) { return new Cell; }

SporeStore& SporeCloud::store()
{
    if (!storage) storage = std::make_unique<SporeStore>(*this);
    return *storage;
}

void SporeCloud::releaseCellEntries(Cell* cell)
{
    if (cell->owner) cell->owner->store().releaseCell(cell);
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
    // The cells are final now: the store is built here, so that a cloud that cannot be
    // built ends the start-up (its std::bad_alloc goes to the caller) rather than the run.
    store();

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

void SporeCloud::growPhase() { store().grow(); }

void SporeCloud::fluxFrom(Direction direction) { store().flux(direction); }

void SporeCloud::fluxFromMinusX() { fluxFrom(MinusX); }
void SporeCloud::fluxFromPlusX() { fluxFrom(PlusX); }
void SporeCloud::fluxFromMinusY() { fluxFrom(MinusY); }
void SporeCloud::fluxFromPlusY() { fluxFrom(PlusY); }
void SporeCloud::fluxFromMinusZ() { fluxFrom(MinusZ); }
void SporeCloud::fluxFromPlusZ() { fluxFrom(PlusZ); }

void SporeCloud::commit() { store().commit(); }

void SporeCloud::rebuildActiveList()
{
    store().beforeRebuild();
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
    store().deposit(cell, genome, amount);
    cell->active = true;
}

SporeCloud::Entry* SporeCloud::sample(double x, double y, double z)
{
    Cell* cell = locate(x, y, z);
    return cell ? entriesOf(cell) : nullptr;
}

SporeCloud::Entry* SporeCloud::entriesOf(Cell* cell)
{
    SporeStore& entries = store();
    if (cell->sampledAt != entries.changes()) {
        std::vector<SporeStore::Item> items;
        entries.entries(cell, items);
        std::vector<Entry>& list = cell->sampled;
        list.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            list[i] = Entry{items[i].genome, items[i].amount, items[i].nextAmount,
                            i + 1 < items.size() ? &list[i + 1] : nullptr, i ? &list[i - 1] : nullptr};
        }
        cell->sampledAt = entries.changes();
    }
    return cell->sampled.empty() ? nullptr : cell->sampled.data();
}

void SporeCloud::forEachEntry(
    const Cell* cell,
    const std::function<void(const Genome* genome, double amount, double nextAmount)>& visit)
{
    std::vector<SporeStore::Item> items;
    store().entries(cell, items);
    for (const SporeStore::Item& item : items) visit(item.genome, item.amount, item.nextAmount);
}

SporeCloud::EntryList::operator Entry*() const
{
    return cell->owner ? cell->owner->entriesOf(cell) : nullptr;
}
