#include "world/Localized.h"

#include <algorithm>
#include <cstddef>
#include <iostream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shell/Settings.h"
#include "world/SpatialGrid.h"

int Localized::neighbourhoodMethod = 0;
SpatialGrid* Localized::spatialIndex = nullptr;
std::list<Localized*> Localized::allLocalized;
std::vector<Localized::MapSlot> Localized::mapSlots;
std::vector<std::uint32_t> Localized::freeMapSlots;
std::uint64_t Localized::lastBuild = 0;

//---- node pool ----

Localized::NodePool::~NodePool()
{
    while (slabs) {
        Slab* next = slabs->next;
        ::operator delete(slabs);
        slabs = next;
    }
}

void* Localized::NodePool::allocate(std::size_t bytes)
{
    if (blockSize == 0) {
        const std::size_t align = alignof(std::max_align_t);
        blockSize = (std::max(bytes, sizeof(FreeBlock)) + align - 1) / align * align;
    }
    if (bytes > blockSize) return ::operator new(bytes);
    if (freeList) {
        FreeBlock* block = freeList;
        freeList = block->next;
        --freeBlocks;
        return block;
    }
    if (slabNext == slabEnd) {
        const std::size_t blocksOffset = offsetof(Slab, alignment);
        const std::size_t bytes = blocksOffset + nextSlabBlocks * blockSize;
        Slab* slab = static_cast<Slab*>(::operator new(bytes));
        slab->next = slabs;
        slab->bytes = bytes;
        slabs = slab;
        slabNext = reinterpret_cast<char*>(slab) + blocksOffset;
        slabEnd = slabNext + nextSlabBlocks * blockSize;
        if (nextSlabBlocks < 256) nextSlabBlocks *= 2;
    }
    void* block = slabNext;
    slabNext += blockSize;
    return block;
}

void Localized::NodePool::prefetch() const
{
    for (const Slab* slab = slabs; slab; slab = slab->next) {
        const char* first = reinterpret_cast<const char*>(slab);
        for (const char* line = first; line < first + slab->bytes; line += 64) __builtin_prefetch(line);
    }
}

void Localized::NodePool::deallocate(void* block, std::size_t bytes)
{
    if (bytes > blockSize) {
        ::operator delete(block);
        return;
    }
    FreeBlock* freed = static_cast<FreeBlock*>(block);
    freed->next = freeList;
    freeList = freed;
    ++freeBlocks;
}

//---- life cycle ----

Localized::Localized()
    : neighbours(nullptr), gridEntry(nullptr), position(0.0, 0.0, 0.0), neighbourPool(new NodePool(this))
{
    if (freeMapSlots.empty()) {
        mapSlot = static_cast<std::uint32_t>(mapSlots.size());
        mapSlots.push_back(MapSlot{this, ++lastBuild});
    } else {
        mapSlot = freeMapSlots.back();
        freeMapSlots.pop_back();
        mapSlots[mapSlot] = MapSlot{this, ++lastBuild};
    }
    neighbours = new NeighbourMap(PoolAllocator<NeighbourMap::value_type>(neighbourPool));
    allLocalizedPlace = allLocalized.insert(allLocalized.end(), this);
}

Localized::~Localized()
{
    // The records of this object's map in its neighbours stop being current with the slot.
    mapSlots[mapSlot] = MapSlot{nullptr, 0};
    freeMapSlots.push_back(mapSlot);
    neighbours->clear();
    delete neighbours;
    neighbours = nullptr;
    delete neighbourPool;
    neighbourPool = nullptr;
    Localized::removeFromSpatialIndex();
    allLocalized.erase(allLocalizedPlace);
    leaveHoldersMaps();
}

void Localized::leaveHoldersMaps()
{
    // Each holder once, whatever number of records it has: a map loses only its first
    // entry of this object, as a walk over every map would take it out.
    std::erase_if(holdings, [](const Holding& h) { return mapSlots[h.slot].build != h.build; });
    std::sort(holdings.begin(), holdings.end(),
              [](const Holding& a, const Holding& b) { return a.slot < b.slot; });
    auto last = std::unique(holdings.begin(), holdings.end(),
                            [](const Holding& a, const Holding& b) { return a.slot == b.slot; });
    for (auto h = holdings.begin(); h != last; ++h) {
        NeighbourMap& map = *mapSlots[h->slot].owner->neighbours;
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->second == this) {
                map.erase(it);
                break;
            }
    }
    holdings.clear();
}

void Localized::noteHolding(const Localized* holder, Localized* held)
{
    std::vector<Holding>& records = held->holdings;
    // Drop the records that are no longer current before the list grows: it then stays
    // about as long as the number of maps that hold the object.
    if (records.size() == records.capacity())
        std::erase_if(records, [](const Holding& h) { return mapSlots[h.slot].build != h.build; });
    records.push_back(Holding{mapSlots[holder->mapSlot].build, holder->mapSlot});
}

void Localized::startNewBuild()
{
    mapSlots[mapSlot].build = ++lastBuild;
    neighbours->clear();
}

void Localized::destroy() { delete this; }

//---- position and index ----

const osg::Vec3d& Localized::getPosition() const { return position; }

namespace {
void moveInIndex(SpatialGrid* grid, GridEntry* entry, const osg::Vec3d& p)
{
    if (worldPeriodX != 0.0 && worldPeriodY != 0.0)
        SpatialGrid::moveEntryCyclic(grid, entry, p.x(), p.y(), p.z());
    else
        SpatialGrid::moveEntry(grid, entry, p.x(), p.y(), p.z());
}
}  // namespace

void Localized::setPosition(const osg::Vec3d& p)
{
    position = p;
    if (spatialIndex && gridEntry) moveInIndex(spatialIndex, gridEntry, position);
}

void Localized::setPosition(const double& x, const double& y, const double& z)
{
    position.set(x, y, z);
    if (spatialIndex && gridEntry) moveInIndex(spatialIndex, gridEntry, position);
}

void Localized::addToSpatialIndex()
{
    if (!spatialIndex || gridEntry) return;
    gridEntry = new GridEntry;
    SpatialGrid::initEntry(gridEntry, this);
}

void Localized::removeFromSpatialIndex()
{
    if (!spatialIndex || !gridEntry) return;
    SpatialGrid::unlinkEntry(spatialIndex, gridEntry);
    delete gridEntry;
    gridEntry = nullptr;
}

void Localized::createSpatialIndex(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                   int nx, int ny, int nz, bool cyclic)
{
    if (spatialIndex) return;
    spatialIndex = SpatialGrid::create(x0, y0, z0, sizeX, sizeY, sizeZ, nx, ny, nz);
    if (!spatialIndex) {
        std::cerr << "Spatial index not created: box sizes must be positive and cell counts "
                     "at least 1 ("
                  << sizeX << " x " << sizeY << " x " << sizeZ << ", " << nx << " x " << ny << " x " << nz
                  << " cells)" << std::endl;
        return;
    }
    if (cyclic) {
        worldPeriodX = sizeX;
        worldPeriodY = sizeY;
        worldOriginX = x0;
        worldOriginY = y0;
    }
}

//---- neighbourhood method ----

void Localized::setNeighbourhoodMethod(int method) { neighbourhoodMethod = method; }

int Localized::getNeighbourhoodMethod() const { return neighbourhoodMethod; }

void Localized::setClassNeighbourhoodMethod(int method) { neighbourhoodMethod = method; }

int Localized::getClassNeighbourhoodMethod() { return neighbourhoodMethod; }

//---- neighbourhood search ----

void Localized::collectNeighbour(Localized* owner, double squaredDistance, void* context)
{
    NeighbourCollection* collection = static_cast<NeighbourCollection*>(context);
    if (owner == collection->querier) return;
    // Equal keys go after those already there: the grid's visiting order is kept.
    collection->target->insert(NeighbourMap::value_type(squaredDistance, owner));
}

void Localized::updateNeighbourhood(double radius)
{
    switch (neighbourhoodMethod) {
        case 0:
            bruteForceSearch(radius);
            break;
        case 1:
            if (spatialIndex)
                gridSearch(radius, neighbours);
            else
                bruteForceSearch(radius);
            break;
        case 3:
            if (spatialIndex) {
                NodePool scratchPool;
                NeighbourMap gridFound{PoolAllocator<NeighbourMap::value_type>(&scratchPool)};
                gridSearch(radius, &gridFound);
                searchNeighboursOfNeighbours(radius, &gridFound);
            } else
                searchNeighboursOfNeighbours(radius, nullptr);
            break;
        default:
            searchNeighboursOfNeighbours(radius, nullptr);
            break;
    }
}

void Localized::bruteForceSearch(double radius)
{
    startNewBuild();
    const double r2 = radius * radius;
    const osg::Vec3d& here = getPosition();
    for (Localized* other : allLocalized) {
        if (other == this) continue;
        double d2 = cyclicDistance2(other->getPosition(), here);
        if (d2 <= r2) neighbours->insert(NeighbourMap::value_type(d2, other));
    }
}

void Localized::gridSearch(double radius, NeighbourMap* target)
{
    if (target == neighbours) {
        neighbourPool->prefetch();
        startNewBuild();
    } else
        target->clear();
    NeighbourCollection collection{target, this};
    const osg::Vec3d& here = getPosition();
    if (worldPeriodX != 0.0 && worldPeriodY != 0.0)
        SpatialGrid::forEachWithinRadiusCyclic(spatialIndex, here.x(), here.y(), here.z(), radius,
                                               collectNeighbour, &collection);
    else
        SpatialGrid::forEachWithinRadius(spatialIndex, here.x(), here.y(), here.z(), radius, collectNeighbour,
                                         &collection);
}

void Localized::searchNeighboursOfNeighbours(double radius, const NeighbourMap* gridFound)
{
    const double r2 = radius * radius;
    const osg::Vec3d& here = getPosition();

    // The first insertion of an object fixes its distance; `order` keeps the candidates in
    // the order they were found.
    std::unordered_set<const Localized*> seen;
    std::vector<std::pair<double, Localized*>> order;
    auto add = [&](Localized* candidate, double d2) {
        if (seen.insert(candidate).second) order.emplace_back(d2, candidate);
    };
    auto addNeighboursOf = [&](const Localized* object) {
        for (const auto& [ignored, m] : *object->neighbours) {
            if (m == this) continue;
            double d2 = cyclicDistance2(m->getPosition(), here);
            if (d2 <= r2) add(m, d2);
        }
    };

    for (const auto& [ignored, n] : *neighbours) {
        if (n == this) continue;
        double d2 = cyclicDistance2(n->getPosition(), here);
        if (d2 <= r2) add(n, d2);
        addNeighboursOf(n);
    }
    if (gridFound)
        for (const auto& [d2, g] : *gridFound) {
            add(g, d2);
            addNeighboursOf(g);
        }

    startNewBuild();
    for (const auto& [d2, candidate] : order) neighbours->insert(NeighbourMap::value_type(d2, candidate));
}
