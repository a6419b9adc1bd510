#include "world/SpatialGrid.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Index ranges are widened by this fraction of a cell on each side, so that a coordinate
// rounded across a cell boundary (in the locate or in the range) is still covered. The
// extra cells cost a pointer test each; the entry test stays exact.
const double rangeSlack = 1e-9;

// Cells are never pruned by less than this relative margin over the exact half diagonal.
const double pruneSlack = 1e-9;

//---- distances ----

// The IEEE remainder of d by period, ties to even, without the library call for the
// differences of two points of the box (|d| below one and a half periods): the quotient
// then rounds to 0 or to 1, and d - period is exact there (the two are within a factor of
// 2, Sterbenz). At exactly one and a half periods the quotient rounds to 2: left to the
// library, as is everything farther, NaN and infinity included.
inline double reduceByPeriod(double d, double period, double halfPeriod)
{
    const double magnitude = std::fabs(d);
    if (magnitude <= halfPeriod) return d;
    const double beyond = magnitude - period;  // exact while magnitude is at most 2 periods
    if (beyond < halfPeriod) return d > 0.0 ? beyond : -beyond;
    return std::remainder(d, period);
}

// Summed in the order x, y, z, as osg::Vec3d::length2 does, so that a brute-force search
// over the same points gets bit-identical distances.
inline double squaredLength(double dx, double dy, double dz) { return dx * dx + dy * dy + dz * dz; }

inline double plainDistance2(double px, double py, double pz, const GridPoint& q)
{
    return squaredLength(px - q.x, py - q.y, pz - q.z);
}

struct CyclicFrame
{
    double periodX, halfX;
    double periodY, halfY;
};

inline CyclicFrame cyclicFrame(const SpatialGrid* grid)
{
    return CyclicFrame{grid->sizeX, 0.5 * grid->sizeX, grid->sizeY, 0.5 * grid->sizeY};
}

inline double cyclicDistance2To(const CyclicFrame& frame, double px, double py, double pz, const GridPoint& q)
{
    return squaredLength(reduceByPeriod(px - q.x, frame.periodX, frame.halfX),
                         reduceByPeriod(py - q.y, frame.periodY, frame.halfY), pz - q.z);
}

inline bool isFinite(double x, double y, double z)
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

//---- cell indices ----

inline int cellIndex(const SpatialGrid* grid, int ix, int iy, int iz)
{
    return (ix * grid->ny + iy) * grid->nz + iz;
}

// Index of a coordinate inside [c0, c0 + size): the integer part of n * (c - c0) / size,
// which rounding may bring to n just below the high face; that is the last cell.
inline int plainAxisIndex(double c, double c0, double size, int n)
{
    int i = static_cast<int>(n * ((c - c0) / size));
    return i < n ? i : n - 1;
}

// Column of a coordinate on a periodic axis. The wrapped offset of a coordinate just
// below the origin rounds up to the full period: that point is at the seam, column 0.
// Returns -1 for a coordinate that has no column (NaN or infinite).
inline int cyclicAxisIndex(double c, double c0, double size, int n)
{
    double f = std::fmod(c - c0, size);
    if (f < 0.0) f += size;
    if (!(f < size)) return f == size ? 0 : -1;
    int i = static_cast<int>(n * f / size);
    return i < n ? i : n - 1;
}

// Cells of a plain axis that the interval [c - r, c + r] touches, clipped to 0..n - 1;
// partlyOutside is set when the interval reaches beyond either face.
void plainAxisRange(double c, double r, double c0, double size, int n, int* lo, int* hi, bool* partlyOutside)
{
    double loCell = std::floor(n * ((c - r - c0) / size) - rangeSlack);
    double hiCell = std::floor(n * ((c + r - c0) / size) + rangeSlack);
    if (loCell < 0.0) {
        *partlyOutside = true;
        loCell = 0.0;
    }
    if (hiCell >= n) {
        *partlyOutside = true;
        hiCell = n - 1;
    }
    // Rounding may leave the interval's ends past each other at a face it only touches.
    if (loCell > n - 1) loCell = n - 1;
    if (hiCell < 0.0) hiCell = 0.0;
    *lo = static_cast<int>(loCell);
    *hi = static_cast<int>(hiCell);
}

// Columns of a periodic axis that [c - r, c + r] touches: lo..hi, reduced into 0..n - 1;
// the range wraps when lo > hi. The centre is wrapped into the box first, so a centre
// given some periods away costs nothing in precision.
void cyclicAxisRange(double c, double r, double c0, double size, int n, int* lo, int* hi)
{
    double f = std::fmod(c - c0, size);
    if (f < 0.0) f += size;
    double loCell = std::floor(n * (f - r) / size - rangeSlack);
    double hiCell = std::floor(n * (f + r) / size + rangeSlack);
    if (hiCell - loCell >= n) {
        *lo = 0;
        *hi = n - 1;
        return;
    }
    double reducedLo = std::fmod(loCell, static_cast<double>(n));  // exact: integral values
    if (reducedLo < 0.0) reducedLo += n;
    int l = static_cast<int>(reducedLo);
    int h = l + static_cast<int>(hiCell - loCell);
    if (h >= n) h -= n;
    *lo = l;
    *hi = h;
}

inline double rangeCellCount(const GridCellRange& range)
{
    return static_cast<double>(range.ixHi - range.ixLo + 1) * (range.iyHi - range.iyLo + 1) *
           (range.izHi - range.izLo + 1);
}

//---- visiting cells ----

struct Query
{
    double x, y, z;
    double r2;      // strict bound of an entry's squared distance
    double prune2;  // a cell whose centre is farther than this squared distance is skipped
    SpatialGrid::Visitor visitor;
    void* context;
};

inline Query makeQuery(const SpatialGrid* grid, double x, double y, double z, double r,
                       SpatialGrid::Visitor visitor, void* context)
{
    double reach = r + grid->cellRadius;
    return Query{x, y, z, r * r, reach * reach, visitor, context};
}

inline void testEntriesPlain(const GridCell* cell, const Query& q)
{
    for (const GridEntry* e = cell->entries; e; e = e->next) {
        double d2 = plainDistance2(q.x, q.y, q.z, e->position);
        if (d2 < q.r2) q.visitor(e->owner, d2, q.context);
    }
}

inline void testEntriesCyclic(const GridCell* cell, const Query& q, const CyclicFrame& frame)
{
    for (const GridEntry* e = cell->entries; e; e = e->next) {
        double d2 = cyclicDistance2To(frame, q.x, q.y, q.z, e->position);
        if (d2 < q.r2) q.visitor(e->owner, d2, q.context);
    }
}

inline void visitCellPlain(const GridCell* cell, const Query& q)
{
    if (plainDistance2(q.x, q.y, q.z, cell->centre) > q.prune2) return;
    testEntriesPlain(cell, q);
}

inline void visitCellCyclic(const GridCell* cell, const Query& q, const CyclicFrame& frame)
{
    if (cyclicDistance2To(frame, q.x, q.y, q.z, cell->centre) > q.prune2) return;
    testEntriesCyclic(cell, q, frame);
}

// The scan gathers the occupied cells of a box in scan order, a batch at a time, and
// asks for each cell's memory before it reads any of them; then it prunes the batch and
// asks for the first entry of every cell kept, before it tests them. The cells and
// entries of a query are scattered over the grid's and the owners' memory: fetched one
// after the other they would cost a full memory latency each, fetched together they
// overlap. The order of reports is that of the plain scan.
const int scanBatchSize = 128;

// Tests the entries of cells that survived pruning, in order; asks for the first entry of
// every cell before it reads any.
template <class Distance2>
void testKept(GridCell* const* kept, int count, const Query& q, const Distance2& distance2)
{
    for (int i = 0; i < count; ++i) __builtin_prefetch(kept[i]->entries);
    for (int i = 0; i < count; ++i)
        for (const GridEntry* e = kept[i]->entries; e; e = e->next) {
            double d2 = distance2(e->position);
            if (d2 < q.r2) q.visitor(e->owner, d2, q.context);
        }
}

template <class Distance2>
void testBatch(GridCell* const* batch, int count, const Query& q, const Distance2& distance2)
{
    GridCell* kept[scanBatchSize];
    int keptCount = 0;
    for (int i = 0; i < count; ++i) {
        GridCell* cell = batch[i];
        if (distance2(cell->centre) > q.prune2) continue;
        kept[keptCount++] = cell;
    }
    testKept(kept, keptCount, q, distance2);
}

template <class Distance2>
void scanBox(const SpatialGrid* grid, const GridCellRange& range, const Query& q, const Distance2& distance2)
{
    GridCell* batch[scanBatchSize];
    int count = 0;
    for (int ix = range.ixLo; ix <= range.ixHi; ++ix)
        for (int iy = range.iyLo; iy <= range.iyHi; ++iy) {
            // The occupied cells of the z column, ascending: the set bits of its run.
            const int first = cellIndex(grid, ix, iy, range.izLo);
            const int last = cellIndex(grid, ix, iy, range.izHi);
            for (int word = first >> 6; word <= last >> 6; ++word) {
                std::uint64_t bits = grid->occupiedBits[word];
                if (word == first >> 6) bits &= ~std::uint64_t{0} << (first & 63);
                if (word == last >> 6) bits &= ~std::uint64_t{0} >> (63 - (last & 63));
                while (bits) {
                    GridCell* cell = grid->cells + (word * 64 + __builtin_ctzll(bits));
                    bits &= bits - 1;
                    __builtin_prefetch(&cell->centre);
                    batch[count++] = cell;
                    if (count == scanBatchSize) {
                        testBatch(batch, count, q, distance2);
                        count = 0;
                    }
                }
            }
        }
    testBatch(batch, count, q, distance2);
}

void scanBoxPlain(const SpatialGrid* grid, const GridCellRange& range, const Query& q)
{
    scanBox(grid, range, q, [&q](const GridPoint& point) { return plainDistance2(q.x, q.y, q.z, point); });
}

void scanBoxCyclic(const SpatialGrid* grid, const GridCellRange& range, const Query& q,
                   const CyclicFrame& frame)
{
    scanBox(grid, range, q,
            [&q, &frame](const GridPoint& point) { return cyclicDistance2To(frame, q.x, q.y, q.z, point); });
}

// The walk reads the occupied list from the fill order, backwards: most recently filled
// first. It prunes on the copies of the centres there, then tests the cells kept in
// batches, their first entries asked for together as the scan does. The outside cell is
// in the occupied list while it holds entries, but the walk never visits it: the query
// tests it on its own, at most once.
template <class Distance2>
void walk(const SpatialGrid* grid, const Query& q, const Distance2& distance2)
{
    GridCell* kept[scanBatchSize];
    int keptCount = 0;
    for (int i = grid->fillCount - 1; i >= 0; --i) {
        const GridFill& fill = grid->fillOrder[i];
        if (!fill.cell || fill.cell == grid->outsideCell || distance2(fill.centre) > q.prune2) continue;
        __builtin_prefetch(&fill.cell->entries);
        kept[keptCount++] = fill.cell;
        if (keptCount == scanBatchSize) {
            testKept(kept, keptCount, q, distance2);
            keptCount = 0;
        }
    }
    testKept(kept, keptCount, q, distance2);
}

void walkPlain(const SpatialGrid* grid, const Query& q)
{
    walk(grid, q, [&q](const GridPoint& point) { return plainDistance2(q.x, q.y, q.z, point); });
}

void walkCyclic(const SpatialGrid* grid, const Query& q, const CyclicFrame& frame)
{
    walk(grid, q,
         [&q, &frame](const GridPoint& point) { return cyclicDistance2To(frame, q.x, q.y, q.z, point); });
}

inline bool reportsNothing(double x, double y, double z, double r)
{
    return !(r >= 0.0) || !isFinite(x, y, z);
}

inline bool walkChosen(SpatialGrid::Path path, const SpatialGrid* grid, double rangeCells)
{
    if (path == SpatialGrid::walkOccupiedCells) return true;
    if (path == SpatialGrid::scanCellRange) return false;
    return grid->occupiedCount < rangeCells;
}

void initCell(GridCell* cell, double x, double y, double z)
{
    cell->prevOccupied = nullptr;
    cell->nextOccupied = nullptr;
    cell->centre = GridPoint{x, y, z};
    cell->entries = nullptr;
    cell->fillSlot = -1;
}

// Closes the gaps of the fill order, keeping its order.
void packFillOrder(SpatialGrid* grid)
{
    int used = 0;
    for (int i = 0; i < grid->fillCount; ++i) {
        const GridFill fill = grid->fillOrder[i];
        if (!fill.cell) continue;
        fill.cell->fillSlot = used;
        grid->fillOrder[used++] = fill;
    }
    grid->fillCount = used;
}

}  // namespace

//---- creation ----

SpatialGrid* SpatialGrid::create(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                 int nx, int ny, int nz)
{
    SpatialGrid* grid = static_cast<SpatialGrid*>(std::malloc(sizeof(SpatialGrid)));
    if (!grid) return nullptr;
    if (!init(grid, x0, y0, z0, sizeX, sizeY, sizeZ, nx, ny, nz)) {
        std::free(grid);
        return nullptr;
    }
    return grid;
}

bool SpatialGrid::init(SpatialGrid* grid, double x0, double y0, double z0, double sizeX, double sizeY,
                       double sizeZ, int nx, int ny, int nz)
{
    if (!validArguments(x0, y0, z0, sizeX, sizeY, sizeZ, nx, ny, nz)) return false;
    const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;

    GridCell** index = static_cast<GridCell**>(std::calloc(count, sizeof(GridCell*)));
    std::uint64_t* bits = static_cast<std::uint64_t*>(std::calloc((count + 63) / 64, sizeof(std::uint64_t)));
    GridCell* cells = static_cast<GridCell*>(std::malloc(count * sizeof(GridCell)));
    GridCell* outside = static_cast<GridCell*>(std::malloc(sizeof(GridCell)));
    const int fillCapacity = static_cast<int>(2 * (count + 1));
    GridFill* fillOrder = static_cast<GridFill*>(std::malloc(fillCapacity * sizeof(GridFill)));
    if (!index || !bits || !cells || !outside || !fillOrder) {
        std::free(index);
        std::free(bits);
        std::free(cells);
        std::free(outside);
        std::free(fillOrder);
        return false;
    }

    grid->x0 = x0;
    grid->y0 = y0;
    grid->z0 = z0;
    grid->sizeX = sizeX;
    grid->sizeY = sizeY;
    grid->sizeZ = sizeZ;
    grid->nx = nx;
    grid->ny = ny;
    grid->nz = nz;

    // Every point of a cell lies within half the space diagonal of its centre; a smaller
    // pruning distance (half a face diagonal, say) would skip cells whose corners reach
    // into the sphere and lose entries there.
    const double cx = sizeX / nx;
    const double cy = sizeY / ny;
    const double cz = sizeZ / nz;
    grid->cellRadius = 0.5 * std::sqrt(cx * cx + cy * cy + cz * cz) * (1.0 + pruneSlack);

    grid->occupiedIndex = index;
    grid->occupiedBits = bits;
    grid->cells = cells;
    grid->outsideCell = outside;
    grid->firstOccupied = nullptr;
    grid->occupiedCount = 0;
    grid->fillOrder = fillOrder;
    grid->fillCount = 0;
    grid->fillCapacity = fillCapacity;

    initCell(outside, DBL_MAX, DBL_MAX, DBL_MAX);
    double x = x0 + 0.5 * cx;
    for (int ix = 0; ix < nx; ++ix, x += cx) {
        double y = y0 + 0.5 * cy;
        for (int iy = 0; iy < ny; ++iy, y += cy) {
            double z = z0 + 0.5 * cz;
            for (int iz = 0; iz < nz; ++iz, z += cz) initCell(cells + cellIndex(grid, ix, iy, iz), x, y, z);
        }
    }
    return true;
}

bool SpatialGrid::validArguments(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                 int nx, int ny, int nz)
{
    if (!isFinite(x0, y0, z0)) return false;
    if (!(sizeX > 0.0 && sizeY > 0.0 && sizeZ > 0.0)) return false;
    if (!isFinite(sizeX, sizeY, sizeZ)) return false;
    if (nx < 1 || ny < 1 || nz < 1) return false;
    // Cell indices are ints, and the arrays' byte sizes must not overflow.
    std::int64_t count = static_cast<std::int64_t>(nx) * ny * nz;
    return count < INT_MAX / 2 && static_cast<std::uint64_t>(count) <= SIZE_MAX / sizeof(GridCell) &&
           static_cast<std::uint64_t>(count) < SIZE_MAX / (2 * sizeof(GridFill));
}

std::size_t SpatialGrid::bytesNeeded(int nx, int ny, int nz)
{
    // As init allocates: index, occupancy bits, cells, outside cell, fill order; and the record.
    const std::size_t count = static_cast<std::size_t>(nx) * ny * nz;
    return sizeof(SpatialGrid) + count * sizeof(GridCell*) + (count + 63) / 64 * sizeof(std::uint64_t) +
           count * sizeof(GridCell) + sizeof(GridCell) + 2 * (count + 1) * sizeof(GridFill);
}

void SpatialGrid::destroy(SpatialGrid* grid)
{
    if (!grid) return;
    std::free(grid->occupiedIndex);
    std::free(grid->occupiedBits);
    std::free(grid->cells);
    std::free(grid->outsideCell);
    std::free(grid->fillOrder);
    std::free(grid);
}

void SpatialGrid::initEntry(GridEntry* entry, Localized* owner)
{
    entry->prev = nullptr;
    entry->next = nullptr;
    entry->cell = nullptr;
    entry->owner = owner;
    entry->position = GridPoint{0.0, 0.0, 0.0};
}

//---- locating ----

GridCell* SpatialGrid::locateCell(const SpatialGrid* grid, double x, double y, double z)
{
    // Written so that NaN fails every test and lands outside.
    if (!(x >= grid->x0 && x < grid->x0 + grid->sizeX && y >= grid->y0 && y < grid->y0 + grid->sizeY &&
          z >= grid->z0 && z < grid->z0 + grid->sizeZ))
        return grid->outsideCell;
    int ix = plainAxisIndex(x, grid->x0, grid->sizeX, grid->nx);
    int iy = plainAxisIndex(y, grid->y0, grid->sizeY, grid->ny);
    int iz = plainAxisIndex(z, grid->z0, grid->sizeZ, grid->nz);
    return grid->cells + cellIndex(grid, ix, iy, iz);
}

GridCell* SpatialGrid::locateCellCyclic(const SpatialGrid* grid, double x, double y, double z)
{
    if (!(z >= grid->z0 && z < grid->z0 + grid->sizeZ)) return grid->outsideCell;
    int ix = cyclicAxisIndex(x, grid->x0, grid->sizeX, grid->nx);
    int iy = cyclicAxisIndex(y, grid->y0, grid->sizeY, grid->ny);
    if (ix < 0 || iy < 0) return grid->outsideCell;
    int iz = plainAxisIndex(z, grid->z0, grid->sizeZ, grid->nz);
    return grid->cells + cellIndex(grid, ix, iy, iz);
}

//---- linking ----

void SpatialGrid::linkEntry(SpatialGrid* grid, GridEntry* entry, GridCell* cell)
{
    if (!cell->entries) {
        cell->prevOccupied = nullptr;
        cell->nextOccupied = grid->firstOccupied;
        if (grid->firstOccupied) grid->firstOccupied->prevOccupied = cell;
        grid->firstOccupied = cell;
        ++grid->occupiedCount;
        if (cell != grid->outsideCell) {
            const std::ptrdiff_t i = cell - grid->cells;
            grid->occupiedIndex[i] = cell;
            grid->occupiedBits[i >> 6] |= std::uint64_t{1} << (i & 63);
        }
        if (grid->fillCount == grid->fillCapacity) packFillOrder(grid);
        cell->fillSlot = grid->fillCount;
        grid->fillOrder[grid->fillCount++] = GridFill{cell, cell->centre};
    }
    entry->prev = nullptr;
    entry->next = cell->entries;
    if (cell->entries) cell->entries->prev = entry;
    cell->entries = entry;
    entry->cell = cell;
}

void SpatialGrid::unlinkEntry(SpatialGrid* grid, GridEntry* entry)
{
    GridCell* cell = entry->cell;
    if (cell) {
        if (entry->prev)
            entry->prev->next = entry->next;
        else
            cell->entries = entry->next;
        if (entry->next) entry->next->prev = entry->prev;

        if (!cell->entries) {
            if (cell->prevOccupied)
                cell->prevOccupied->nextOccupied = cell->nextOccupied;
            else
                grid->firstOccupied = cell->nextOccupied;
            if (cell->nextOccupied) cell->nextOccupied->prevOccupied = cell->prevOccupied;
            cell->prevOccupied = nullptr;
            cell->nextOccupied = nullptr;
            --grid->occupiedCount;
            if (cell != grid->outsideCell) {
                const std::ptrdiff_t i = cell - grid->cells;
                grid->occupiedIndex[i] = nullptr;
                grid->occupiedBits[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
            }
            grid->fillOrder[cell->fillSlot].cell = nullptr;
            cell->fillSlot = -1;
            while (grid->fillCount > 0 && !grid->fillOrder[grid->fillCount - 1].cell) --grid->fillCount;
            // The walk reads the gaps too: they may not outnumber the cells for long.
            if (grid->fillCount > 2 * grid->occupiedCount + 32) packFillOrder(grid);
        }
    }
    entry->prev = nullptr;
    entry->next = nullptr;
    entry->cell = nullptr;
}

namespace {
void moveToCell(SpatialGrid* grid, GridEntry* entry, GridCell* cell, double x, double y, double z)
{
    entry->position = GridPoint{x, y, z};
    if (cell == entry->cell) return;
    SpatialGrid::unlinkEntry(grid, entry);
    SpatialGrid::linkEntry(grid, entry, cell);
}
}  // namespace

void SpatialGrid::moveEntry(SpatialGrid* grid, GridEntry* entry, double x, double y, double z)
{
    moveToCell(grid, entry, locateCell(grid, x, y, z), x, y, z);
}

void SpatialGrid::moveEntryCyclic(SpatialGrid* grid, GridEntry* entry, double x, double y, double z)
{
    moveToCell(grid, entry, locateCellCyclic(grid, x, y, z), x, y, z);
}

//---- query parts ----

void SpatialGrid::forEachInCellBox(const SpatialGrid* grid, const GridCellRange* range, double x, double y,
                                   double z, double r, Visitor visitor, void* context)
{
    scanBoxPlain(grid, *range, makeQuery(grid, x, y, z, r, visitor, context));
}

void SpatialGrid::forEachInOutsideCell(const SpatialGrid* grid, double x, double y, double z, double r,
                                       Visitor visitor, void* context)
{
    testEntriesPlain(grid->outsideCell, makeQuery(grid, x, y, z, r, visitor, context));
}

void SpatialGrid::forEachInOccupiedCells(const SpatialGrid* grid, double x, double y, double z, double r,
                                         Visitor visitor, void* context)
{
    walkPlain(grid, makeQuery(grid, x, y, z, r, visitor, context));
}

void SpatialGrid::forEachInCellBoxCyclic(const SpatialGrid* grid, const GridCellRange* range, double x,
                                         double y, double z, double r, Visitor visitor, void* context)
{
    scanBoxCyclic(grid, *range, makeQuery(grid, x, y, z, r, visitor, context), cyclicFrame(grid));
}

void SpatialGrid::forEachInOutsideCellCyclic(const SpatialGrid* grid, double x, double y, double z, double r,
                                             Visitor visitor, void* context)
{
    testEntriesCyclic(grid->outsideCell, makeQuery(grid, x, y, z, r, visitor, context), cyclicFrame(grid));
}

void SpatialGrid::forEachInOccupiedCellsCyclic(const SpatialGrid* grid, double x, double y, double z,
                                               double r, Visitor visitor, void* context)
{
    walkCyclic(grid, makeQuery(grid, x, y, z, r, visitor, context), cyclicFrame(grid));
}

//---- radius queries ----

void SpatialGrid::forEachWithinRadius(const SpatialGrid* grid, double x, double y, double z, double r,
                                      Visitor visitor, void* context)
{
    forEachWithinRadiusBy(chooseCheaperPath, grid, x, y, z, r, visitor, context);
}

void SpatialGrid::forEachWithinRadiusCyclic(const SpatialGrid* grid, double x, double y, double z, double r,
                                            Visitor visitor, void* context)
{
    forEachWithinRadiusCyclicBy(chooseCheaperPath, grid, x, y, z, r, visitor, context);
}

void SpatialGrid::forEachWithinRadiusBy(Path path, const SpatialGrid* grid, double x, double y, double z,
                                        double r, Visitor visitor, void* context)
{
    if (reportsNothing(x, y, z, r)) return;
    const Query q = makeQuery(grid, x, y, z, r, visitor, context);

    // A sphere that misses the box on some axis can only hold entries of the outside cell.
    if (grid->x0 > x + r || grid->y0 > y + r || grid->z0 > z + r || x - r >= grid->x0 + grid->sizeX ||
        y - r >= grid->y0 + grid->sizeY || z - r >= grid->z0 + grid->sizeZ) {
        testEntriesPlain(grid->outsideCell, q);
        return;
    }

    GridCellRange range;
    bool partlyOutside = false;
    plainAxisRange(x, r, grid->x0, grid->sizeX, grid->nx, &range.ixLo, &range.ixHi, &partlyOutside);
    plainAxisRange(y, r, grid->y0, grid->sizeY, grid->ny, &range.iyLo, &range.iyHi, &partlyOutside);
    plainAxisRange(z, r, grid->z0, grid->sizeZ, grid->nz, &range.izLo, &range.izHi, &partlyOutside);
    if (partlyOutside) testEntriesPlain(grid->outsideCell, q);

    if (walkChosen(path, grid, rangeCellCount(range)))
        walkPlain(grid, q);
    else
        scanBoxPlain(grid, range, q);
}

void SpatialGrid::forEachWithinRadiusCyclicBy(Path path, const SpatialGrid* grid, double x, double y,
                                              double z, double r, Visitor visitor, void* context)
{
    if (reportsNothing(x, y, z, r)) return;
    const Query q = makeQuery(grid, x, y, z, r, visitor, context);
    const CyclicFrame frame = cyclicFrame(grid);

    if (grid->z0 > z + r || z - r >= grid->z0 + grid->sizeZ) {
        testEntriesCyclic(grid->outsideCell, q, frame);
        return;
    }

    bool partlyOutside = false;
    int izLo, izHi;
    plainAxisRange(z, r, grid->z0, grid->sizeZ, grid->nz, &izLo, &izHi, &partlyOutside);
    if (partlyOutside) testEntriesCyclic(grid->outsideCell, q, frame);

    int ixLo, ixHi, iyLo, iyHi;
    cyclicAxisRange(x, r, grid->x0, grid->sizeX, grid->nx, &ixLo, &ixHi);
    cyclicAxisRange(y, r, grid->y0, grid->sizeY, grid->ny, &iyLo, &iyHi);

    // A wrapping axis splits into its part from column 0 and its part up to the last
    // column; the boxes are disjoint, so no cell is visited twice.
    GridCellRange boxes[4];
    int boxCount = 0;
    const bool xWraps = ixLo > ixHi;
    const bool yWraps = iyLo > iyHi;
    const int xParts[2][2] = {{xWraps ? 0 : ixLo, ixHi}, {ixLo, grid->nx - 1}};
    const int yParts[2][2] = {{yWraps ? 0 : iyLo, iyHi}, {iyLo, grid->ny - 1}};
    for (int yp = 0; yp < (yWraps ? 2 : 1); ++yp)
        for (int xp = 0; xp < (xWraps ? 2 : 1); ++xp)
            boxes[boxCount++] =
                GridCellRange{xParts[xp][0], xParts[xp][1], yParts[yp][0], yParts[yp][1], izLo, izHi};

    double rangeCells = 0.0;
    for (int b = 0; b < boxCount; ++b) rangeCells += rangeCellCount(boxes[b]);

    if (walkChosen(path, grid, rangeCells))
        walkCyclic(grid, q, frame);
    else
        for (int b = 0; b < boxCount; ++b) scanBoxCyclic(grid, boxes[b], q, frame);
}
