#pragma once
// SpatialGrid: the spatial index of the world, a uniform grid of cells over an
// axis-aligned box, with a radius query that calls a visitor for every entry strictly
// inside a sphere.
//
// What it is
//   A plain module of records and free functions (gathered as static functions of the
//   SpatialGrid record, which has no constructors and no virtual functions), with
//   explicit allocation by malloc and free and no exceptions. The grid holds one
//   GridEntry per indexed object; the entries belong to their objects (Localized), the
//   grid only links them into the cells' lists. Positions outside the box go to one extra
//   cell, the outside cell. Every query has a plain form and a cyclic form; the cyclic
//   form treats x and y as periodic with the box's sizeX and sizeY as periods (the wrapping
//   world) and z as plain.
//
// What it costs
//   Creation allocates nx * ny * nz cells (56 bytes each), as many index pointers and
//   occupancy bits, and 2 (nx * ny * nz + 1) places of the fill order (32 bytes each);
//   after that nothing is allocated. Moving an entry is a locate (a few flops) plus, when it
//   changes cell, two list splices. A query costs, whichever is smaller, either one bit
//   test per cell of the index range of the sphere's bounding box (the scan), or one visit
//   per non-empty cell of the whole grid (the walk); cells whose centre is farther than
//   r + cellRadius are skipped whole; each entry of the remaining cells costs one squared
//   distance. Choose cells about as large as the usual query radius or somewhat smaller.
//
// How to use it
//   1. Create the grid once:
//          SpatialGrid* grid = SpatialGrid::create(x0, y0, z0, sizeX, sizeY, sizeZ,
//                                                  nx, ny, nz);
//      The box is half-open: [x0, x0 + sizeX) and so on.
//   2. Give every object a GridEntry (the object allocates and owns it) and initialise it:
//          SpatialGrid::initEntry(&entry, owner);
//      An entry is not in any cell yet, so no query reports it.
//   3. Each time the object moves, move its entry (this also links it at the first move):
//          SpatialGrid::moveEntry(grid, &entry, x, y, z);        // plain world
//          SpatialGrid::moveEntryCyclic(grid, &entry, x, y, z);  // wrapping world
//   4. Query with a visitor, a function pointer called as
//          visitor(owner, squaredDistance, context)
//      for every entry with squaredDistance < r * r (strict), each entry once:
//          SpatialGrid::forEachWithinRadius(grid, x, y, z, r, visitor, context);
//          SpatialGrid::forEachWithinRadiusCyclic(grid, x, y, z, r, visitor, context);
//      The visitor must not move or unlink entries of the grid while the query runs.
//   5. Before the object's entry goes away: SpatialGrid::unlinkEntry(grid, &entry).
//   6. A grid made by create is released with SpatialGrid::destroy(grid).
//
// Cells are numbered (ix * ny + iy) * nz + iz: z fastest, x slowest. The grid has no locks;
// one thread uses it.

#include <cstddef>
#include <cstdint>

class Localized;

struct GridPoint
{
    double x, y, z;
};

struct GridEntry;

struct GridCell
{
    // Links in the grid's list of non-empty cells; null while the cell is empty.
    GridCell* prevOccupied;
    GridCell* nextOccupied;
    GridPoint centre;
    // Head of the cell's doubly linked list, most recently linked first.
    GridEntry* entries;
    int fillSlot;  // the cell's place in the grid's fillOrder while non-empty, else -1
};

// A place of the grid's fillOrder: a cell that became non-empty, with a copy of its
// centre; the cell is null once it has emptied again.
struct GridFill
{
    GridCell* cell;
    GridPoint centre;
};

struct GridEntry
{
    GridEntry* prev;
    GridEntry* next;
    GridCell* cell;  // null while the entry is not linked
    Localized* owner;
    GridPoint position;  // as given at the last move; queries test this one
};

// Inclusive ranges of cell indices, each within 0..n - 1.
struct GridCellRange
{
    int ixLo, ixHi;
    int iyLo, iyHi;
    int izLo, izHi;
};

struct SpatialGrid
{
    // Called for every entry strictly inside the query's sphere.
    typedef void (*Visitor)(Localized* owner, double squaredDistance, void* context);

    // How a query visits the cells of its range: the choice the query makes by itself, or
    // one of the two ways imposed (both give the same entries; tests check that).
    enum Path { chooseCheaperPath, walkOccupiedCells, scanCellRange };

    double x0, y0, z0;           // low corner of the box
    double sizeX, sizeY, sizeZ;  // extent of the box
    int nx, ny, nz;
    // Pruning distance of a cell: the largest distance from a cell's centre to a point of
    // the cell (half the space diagonal), widened by a few ulps for rounding.
    double cellRadius;
    GridCell** occupiedIndex;  // per cell: the cell while it holds entries, else null
    // The same as one bit per cell, in the cells' order: the scan of a box reads these
    // few words (a z column of the box lies in one or two) instead of a pointer per cell.
    std::uint64_t* occupiedBits;
    GridCell* cells;
    GridCell* outsideCell;    // every entry outside the box; centre at DBL_MAX
    GridCell* firstOccupied;  // head of the non-empty cells, most recently filled first
    int occupiedCount;        // length of that list, the outside cell included
    // The same cells as an array in the order they were filled, oldest first, with gaps
    // where cells emptied: read backwards it is the occupied list, without following its
    // links (each a cache miss) and with the centres at hand for pruning. Packed when the
    // gaps outnumber the cells (so a walk reads at most twice the cells, and a packing is
    // paid for by the emptyings that made the gaps) or when it runs full; 2 (N + 1)
    // places, so a packing at full frees at least half of them.
    GridFill* fillOrder;
    int fillCount;     // places used, gaps included
    int fillCapacity;  // 2 (N + 1)

    // Null when an argument is out of range (counts below 1, sizes not positive and
    // finite, too many cells) or memory runs out; validArguments tells the two apart.
    static SpatialGrid* create(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                               int nx, int ny, int nz);
    // False, with nothing allocated, on the same conditions as create.
    static bool init(SpatialGrid* grid, double x0, double y0, double z0, double sizeX, double sizeY,
                     double sizeZ, int nx, int ny, int nz);
    // Whether create and init accept these arguments, memory permitting.
    static bool validArguments(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                               int nx, int ny, int nz);
    // Bytes that create allocates for nx * ny * nz cells (valid counts).
    static std::size_t bytesNeeded(int nx, int ny, int nz);
    // Releases a grid made by create. Entries still linked point into the freed cells
    // afterwards: unlink them first, or never use them again.
    static void destroy(SpatialGrid* grid);

    static void initEntry(GridEntry* entry, Localized* owner);

    // The cell holding (x, y, z). Plain: the outside cell beyond any face of the
    // half-open box. Cyclic: x and y wrap into the box; only z can be outside. A position
    // with a NaN or infinite coordinate is always outside.
    static GridCell* locateCell(const SpatialGrid* grid, double x, double y, double z);
    static GridCell* locateCellCyclic(const SpatialGrid* grid, double x, double y, double z);

    // entry must not be linked. It goes to the head of the cell's list.
    static void linkEntry(SpatialGrid* grid, GridEntry* entry, GridCell* cell);
    static void unlinkEntry(SpatialGrid* grid, GridEntry* entry);

    // Stores the position and, only when the cell changes, moves the entry to the head of
    // the new cell's list: a move within a cell keeps the list's order.
    static void moveEntry(SpatialGrid* grid, GridEntry* entry, double x, double y, double z);
    static void moveEntryCyclic(SpatialGrid* grid, GridEntry* entry, double x, double y, double z);

    // Every entry with squared distance < r * r, once each, in visiting order: the
    // outside cell first when the sphere reaches beyond the box, then the cells. A
    // negative or NaN r, or a centre with a NaN or infinite coordinate, reports nothing.
    static void forEachWithinRadius(const SpatialGrid* grid, double x, double y, double z, double r,
                                    Visitor visitor, void* context);
    static void forEachWithinRadiusCyclic(const SpatialGrid* grid, double x, double y, double z, double r,
                                          Visitor visitor, void* context);
    // The same queries with the way of visiting the cells imposed.
    static void forEachWithinRadiusBy(Path path, const SpatialGrid* grid, double x, double y, double z,
                                      double r, Visitor visitor, void* context);
    static void forEachWithinRadiusCyclicBy(Path path, const SpatialGrid* grid, double x, double y, double z,
                                            double r, Visitor visitor, void* context);

    // Parts of the queries. The cell box scans ix ascending outermost, then iy, then iz,
    // and visits only occupied cells; the occupied walk visits every non-empty cell but
    // the outside cell. Both skip cells farther than r + cellRadius.
    static void forEachInCellBox(const SpatialGrid* grid, const GridCellRange* range, double x, double y,
                                 double z, double r, Visitor visitor, void* context);
    static void forEachInOutsideCell(const SpatialGrid* grid, double x, double y, double z, double r,
                                     Visitor visitor, void* context);
    static void forEachInOccupiedCells(const SpatialGrid* grid, double x, double y, double z, double r,
                                       Visitor visitor, void* context);
    static void forEachInCellBoxCyclic(const SpatialGrid* grid, const GridCellRange* range, double x,
                                       double y, double z, double r, Visitor visitor, void* context);
    static void forEachInOutsideCellCyclic(const SpatialGrid* grid, double x, double y, double z, double r,
                                           Visitor visitor, void* context);
    static void forEachInOccupiedCellsCyclic(const SpatialGrid* grid, double x, double y, double z, double r,
                                             Visitor visitor, void* context);
};
