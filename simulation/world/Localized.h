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
#include <iterator>
#include <list>
#include <utility>
#include <vector>

#include <osg/Vec3d>

struct SpatialGrid;
struct GridEntry;

class Localized
{
public:
    // The result of a search: an ordered multimap from squared distance to object.
    class NeighbourMap;

    // One insertion of this object into the map of the object that owns `slot` of
    // Localized::mapSlots, under `key`, made while that map was at `build`. The record is
    // current while the slot's build is still `build`: the holder is alive and has not
    // rebuilt its map since. A current record says the map may hold this object (code
    // outside may have erased it); every entry of this object in a map has a current
    // record with the entry's key.
    //
    // Build numbers are 32 bits and wrap after some 4e9 searches: a stale record may then
    // look current again, which costs a look into a map that does not hold the object and
    // nothing else. A current record never looks stale, and 0 (a free slot) is never
    // handed out.
    struct Holding
    {
        double key;
        std::uint32_t build;
        std::uint32_t slot;
    };

    // A slot of Localized::mapSlots: the map of `owner` and the number of its present
    // build (0 for a free slot).
    struct MapSlot
    {
        Localized* owner;
        std::uint32_t build;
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
    // nothing, whatever their arguments. True when the index exists afterwards; false, with
    // the reason said on standard error (arguments out of range, or memory), when it could
    // not be created: the world must not run without it.
    static bool createSpatialIndex(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                   int nx, int ny, int nz, bool cyclic);

    // The grid's visitor: adds (squaredDistance, owner) to the collection's target unless
    // owner is the querying object. context is a NeighbourCollection. The target takes the
    // entries in the order reported and is put in order by finishFill once the query is
    // over (a search does that).
    static void collectNeighbour(Localized* owner, double squaredDistance, void* context);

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
    // Records in each object of `neighbours` that this map holds it.
    void recordHoldings();
    // Records that the map of this object holds `held` under `key`. Stale records are
    // dropped when the list of records is full.
    void recordHolding(Localized* held, double key);
    // Erases this object from every map that holds it.
    void leaveHoldersMaps();

    std::list<Localized*>::iterator allLocalizedPlace;  // this object's node in the list
    std::uint32_t mapSlot;                              // this object's slot of mapSlots

    static std::vector<std::uint32_t> freeMapSlots;
    static std::uint32_t lastBuild;  // the last build number handed out
    static std::uint32_t nextBuild();
};

// An ordered multimap from squared distance to object kept as one sorted array: a search
// fills it with a few dozen entries, the holder walks them in order a few times and erases
// some, and the next search refills it. Ascending by key; equal keys in the order in which
// they were inserted, as in std::multimap. The array keeps its storage when cleared, so
// once a map has held its largest result a search allocates nothing.
//
// Entries are read-only through the iterators (a key changed in place would break the
// order). Erasing keeps the order of the others; an iterator is valid until the map
// changes, apart from the one that erase returns.
class Localized::NeighbourMap
{
public:
    typedef double key_type;
    typedef Localized* mapped_type;
    typedef std::pair<double, Localized*> value_type;
    typedef std::size_t size_type;
    typedef std::vector<value_type>::const_iterator const_iterator;
    typedef const_iterator iterator;
    typedef std::reverse_iterator<const_iterator> const_reverse_iterator;
    typedef const_reverse_iterator reverse_iterator;

    // holder: the object whose neighbours the map holds; each entry it takes in is
    // recorded in the entry's object (Localized::holdings). Null for a scratch map, which
    // records nothing.
    explicit NeighbourMap(Localized* holder = nullptr) : holder(holder) {}
    NeighbourMap(const NeighbourMap&) = delete;
    NeighbourMap& operator=(const NeighbourMap&) = delete;

    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }
    const_reverse_iterator rbegin() const { return entries.rbegin(); }
    const_reverse_iterator rend() const { return entries.rend(); }
    size_type size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    // After every entry of the same key.
    iterator insert(const value_type& entry);
    // Returns the entry that followed the erased one.
    iterator erase(const_iterator position) { return entries.erase(position); }
    void clear() { entries.clear(); }
    // The first entry whose key is not less than key.
    const_iterator lower_bound(double key) const;

private:
    friend class Localized;

    // A search's fill: entries are appended in the order found, then finishFill sorts
    // them stably by key, which gives the order that inserting them one by one gives.
    void append(double key, Localized* object) { entries.emplace_back(key, object); }
    void finishFill();

    Localized* const holder;
    std::vector<value_type> entries;
    std::vector<value_type> mergeBuffer;  // of finishFill, kept for the next fill
};
