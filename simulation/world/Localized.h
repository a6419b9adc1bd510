#pragma once
// The base of everything that has a place in the world (obstacles, and every agent
// through AgentCore): a position, an entry in the one spatial index of the program, and
// the result of the object's last neighbourhood search, a multimap from squared distance
// to neighbour.
//
// The neighbourhood method is one class-wide setting:
//   0  brute force over Localized::allLocalized, inclusive test (d2 <= r*r);
//   1  the spatial grid, strict test (d2 < r*r); method 0 while no index exists;
//   2  neighbours of neighbours (the grid is not consulted): only objects that were in
//      this map, or in the maps of those, at their last searches can be found;
//   3  the grid plus neighbours of neighbours; method 2 while no index exists.
// Any other value behaves as 2. Distances are cyclicDistance2 of the world settings,
// except that method 1 keeps the distances computed by the grid.
//
// Each object also knows which maps hold it (`holdings`, below), so that its destruction
// visits only those maps: a death costs what the object's neighbourhood costs, not what
// the whole population's maps cost.
//
// Everything here runs on the simulation thread (or on the main thread before the
// simulation thread starts); there are no locks.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include <osg/Vec3d>

struct SpatialGrid;
struct GridEntry;

class Localized
{
public:
    // Free list of map nodes. A search clears the map and fills it again; with the pool
    // the nodes released by the clear are taken back by the refill, so once a map has
    // held its largest result a search allocates nothing. Blocks are released when the
    // pool is destroyed.
    class NodePool;
    template <class T>
    class PoolAllocator;

    typedef std::multimap<double, Localized*, std::less<double>,
                          PoolAllocator<std::pair<const double, Localized*>>>
        NeighbourMap;

    // One insertion of this object into the map of the object that owns `slot` of
    // Localized::mapSlots, made while that map was at `build`. The record is current while
    // the slot's build is still `build`: the holder is alive and has not rebuilt its map
    // since. A current record says the map may hold this object (code outside may have
    // erased it); every map that holds the object has a current record.
    struct Holding
    {
        std::uint64_t build;
        std::uint32_t slot;
    };

    // A slot of Localized::mapSlots: the map of `owner` and the number of its present
    // build, unique over the whole run (0 for a free slot).
    struct MapSlot
    {
        Localized* owner;
        std::uint64_t build;
    };

    // The context handed to the grid's visitor: where to collect, and who asks (the
    // querying object is never its own neighbour).
    struct NeighbourCollection
    {
        NeighbourMap* target;
        const Localized* querier;
    };

    Localized();

    virtual const osg::Vec3d& getPosition() const;
    // Stores the position; when the object has an entry in the spatial index, moves the
    // entry there (cyclically when both world periods are non-zero).
    virtual void setPosition(const osg::Vec3d& p);
    virtual void setPosition(const double& x, const double& y, const double& z);
    virtual void setNeighbourhoodMethod(int method);
    virtual int getNeighbourhoodMethod() const;
    // Rebuilds `neighbours` by the class-wide method; callers search at most once per
    // simulated instant.
    virtual void updateNeighbourhood(double radius);
    // Creates the entry (when an index exists and there is none yet). The entry is
    // linked into a cell by the next setPosition; until then no grid query reports it.
    virtual void addToSpatialIndex();
    virtual void removeFromSpatialIndex();
    // Leaves the index and Localized::allLocalized, and erases this object from the
    // neighbour map of every other object that holds it (the first entry of each such
    // map whose object is this one), so no map ever holds a destroyed object.
    virtual ~Localized();
    // Deletes the object; Agent defers this while its own update runs.
    virtual void destroy();

    static void setClassNeighbourhoodMethod(int method);
    static int getClassNeighbourhoodMethod();

    // Only the first call has an effect: it creates the grid over the box (x0, y0, z0) +
    // (sizeX, sizeY, sizeZ) with nx * ny * nz cells and, when cyclic, makes the world wrap
    // with the box's x and y sizes as periods and x0, y0 as origins. Later calls change
    // nothing, whatever their arguments.
    static void createSpatialIndex(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                   int nx, int ny, int nz, bool cyclic);

    // The grid's visitor: inserts (squaredDistance, owner) into the collection's target
    // unless owner is the querying object. context is a NeighbourCollection.
    static void collectNeighbour(Localized* owner, double squaredDistance, void* context);

    // Records that the map of `holder` now holds `held` (called for every entry the map
    // takes in). Stale records are dropped when the list of records is full.
    static void noteHolding(const Localized* holder, Localized* held);

    // Result of the last search, ascending by squared distance; equal keys in insertion
    // order. Owned, never null during the object's life; not updated when objects move.
    NeighbourMap* neighbours;
    // Owned while the object is in the spatial index, else null.
    GridEntry* gridEntry;
    osg::Vec3d position;
    // The maps that may hold this object: one record per insertion, some of them no longer
    // current (see Holding).
    std::vector<Holding> holdings;

    static int neighbourhoodMethod;    // 0 until the programs set 1 at start-up
    static SpatialGrid* spatialIndex;  // null until createSpatialIndex; never destroyed
    // Every constructed and not yet destroyed object, in construction order.
    static std::list<Localized*> allLocalized;
    // One slot per living object, a freed slot taken again by the next object.
    static std::vector<MapSlot> mapSlots;

protected:
    // Candidate set of methods 2 and 3, then written back into `neighbours`.
    void searchNeighboursOfNeighbours(double radius, const NeighbourMap* gridFound);

private:
    void bruteForceSearch(double radius);
    void gridSearch(double radius, NeighbourMap* target);
    // Clears `neighbours` for a new result; the records of the old one stop being current.
    void startNewBuild();
    // Erases this object from every map that holds it.
    void leaveHoldersMaps();

    // Owned; holds the nodes of `neighbours`, so it is deleted after the map.
    NodePool* neighbourPool;
    std::list<Localized*>::iterator allLocalizedPlace;  // this object's node in the list
    std::uint32_t mapSlot;                              // this object's slot of mapSlots

    static std::vector<std::uint32_t> freeMapSlots;
    static std::uint64_t lastBuild;  // the last build number handed out
};

class Localized::NodePool
{
public:
    // The holder is the object whose neighbour map uses the pool: every entry that map
    // takes in is recorded in the entry's object (noteHolding). A pool without holder (a
    // scratch map) records nothing.
    explicit NodePool(const Localized* holder = nullptr) : holder(holder) {}
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;
    ~NodePool();

    // Blocks of one size (the map's node), fixed by the first request; a larger request
    // goes to the global operator new and back to operator delete. Blocks are carved from
    // slabs that double in size, so the nodes of one map lie close together in memory.
    void* allocate(std::size_t bytes);
    void deallocate(void* block, std::size_t bytes);

    // Asks for the memory of every slab ahead of a clear and refill of the map, so that
    // its nodes arrive together instead of one tree step at a time.
    void prefetch() const;

    // Blocks ready for reuse: freed ones and those of the last slab not handed out yet.
    std::size_t freeCount() const { return freeBlocks + (slabEnd - slabNext) / blockSize; }

    const Localized* const holder;

private:
    struct FreeBlock
    {
        FreeBlock* next;
    };
    struct Slab
    {
        Slab* next;
        std::size_t bytes;           // of the whole slab, header included
        std::max_align_t alignment;  // the blocks follow, aligned for any node
    };
    FreeBlock* freeList = nullptr;
    std::size_t blockSize = 0;
    std::size_t freeBlocks = 0;
    Slab* slabs = nullptr;     // newest first
    char* slabNext = nullptr;  // next uncarved block of the newest slab
    char* slabEnd = nullptr;
    std::size_t nextSlabBlocks = 8;
};

template <class T>
class Localized::PoolAllocator
{
public:
    typedef T value_type;

    explicit PoolAllocator(NodePool* pool) noexcept : pool(pool) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : pool(other.pool)
    {}

    T* allocate(std::size_t n)
    {
        if (n == 1) return static_cast<T*>(pool->allocate(sizeof(T)));
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept
    {
        if (n == 1)
            pool->deallocate(p, sizeof(T));
        else
            ::operator delete(p);
    }

    // Every entry of a map is built here, whichever way it is inserted: the one place
    // where the entry's object learns that the map holds it.
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        if constexpr (std::is_same_v<U, std::pair<const double, Localized*>>)
            if (pool->holder && p->second) Localized::noteHolding(pool->holder, p->second);
    }

    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept
    {
        return pool == other.pool;
    }

    NodePool* pool;  // not owned
};
