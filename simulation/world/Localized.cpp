#include "world/Localized.h"

#include <algorithm>
#include <cmath>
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
std::uint32_t Localized::lastBuild = 0;

//---- life cycle ----

Localized::Localized() : neighbours(nullptr), gridEntry(nullptr), position(0.0, 0.0, 0.0)
{
    if (freeMapSlots.empty()) {
        // Room for every slot in the free list, so that the destructor's push_back never
        // allocates: a destructor run while a constructor below throws std::bad_alloc
        // must not throw again. Grown by doubling, not one slot per object.
        if (freeMapSlots.capacity() < mapSlots.size() + 1)
            freeMapSlots.reserve(std::max(mapSlots.size() + 1, 2 * freeMapSlots.capacity()));
        mapSlot = static_cast<std::uint32_t>(mapSlots.size());
        mapSlots.push_back(MapSlot{this, nextBuild()});
    } else {
        mapSlot = freeMapSlots.back();
        freeMapSlots.pop_back();
        mapSlots[mapSlot] = MapSlot{this, nextBuild()};
    }
    neighbours = new NeighbourMap(this);
    allLocalizedPlace = allLocalized.insert(allLocalized.end(), this);
}

Localized::~Localized()
{
    // The records of this object's map in its neighbours stop being current with the slot.
    mapSlots[mapSlot] = MapSlot{nullptr, 0};
    freeMapSlots.push_back(mapSlot);
    delete neighbours;
    neighbours = nullptr;
    Localized::removeFromSpatialIndex();
    allLocalized.erase(allLocalizedPlace);
    leaveHoldersMaps();
}

void Localized::leaveHoldersMaps()
{
    // Each holder once, whatever number of records it has: a map loses only its first
    // entry of this object, as a walk over every map would take it out. Every entry of
    // this object has a record with its key, so the first one lies at or after the
    // smallest key recorded for the map: the search starts there, not at the map's head.
    std::erase_if(holdings, [](const Holding& h) { return mapSlots[h.slot].build != h.build; });
    std::sort(holdings.begin(), holdings.end(),
              [](const Holding& a, const Holding& b) { return a.slot < b.slot; });
    for (auto group = holdings.begin(); group != holdings.end();) {
        const std::uint32_t slot = group->slot;
        double from = group->key;
        bool fromHead = false;  // a key that is no number has no place to start from
        for (; group != holdings.end() && group->slot == slot; ++group) {
            if (std::isnan(group->key)) fromHead = true;
            from = std::min(from, group->key);
        }
        NeighbourMap& map = *mapSlots[slot].owner->neighbours;
        for (auto it = fromHead ? map.begin() : map.lower_bound(from); it != map.end(); ++it)
            if (it->second == this) {
                map.erase(it);
                break;
            }
    }
    holdings.clear();
}

void Localized::recordHolding(Localized* held, double key)
{
    std::vector<Holding>& records = held->holdings;
    // Drop the records that are no longer current before the list grows: it then stays
    // about as long as the number of maps that hold the object. When that frees less than
    // half of the list, the list doubles, so that dropping costs a bounded number of looks
    // per record, however many of the records are current.
    if (records.size() == records.capacity()) {
        std::erase_if(records, [](const Holding& h) { return mapSlots[h.slot].build != h.build; });
        if (2 * records.size() > records.capacity()) records.reserve(2 * records.capacity());
    }
    records.push_back(Holding{key, mapSlots[mapSlot].build, mapSlot});
}

void Localized::recordHoldings()
{
    // The records lie in the neighbours, far from each other and from this map: each
    // neighbour's list is asked for well ahead, then the place of its next record, so
    // that the misses overlap instead of coming one after the other.
    const std::vector<NeighbourMap::value_type>& entries = neighbours->entries;
    const std::size_t count = entries.size();
    const std::size_t listAhead = 12;
    const std::size_t recordAhead = 6;
    for (std::size_t i = 0; i < std::min(listAhead, count); ++i)
        __builtin_prefetch(&entries[i].second->holdings);
    for (std::size_t i = 0; i < std::min(recordAhead, count); ++i) {
        const std::vector<Holding>& records = entries[i].second->holdings;
        __builtin_prefetch(records.data() + records.size(), 1);
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (i + listAhead < count) __builtin_prefetch(&entries[i + listAhead].second->holdings);
        if (i + recordAhead < count) {
            const std::vector<Holding>& records = entries[i + recordAhead].second->holdings;
            __builtin_prefetch(records.data() + records.size(), 1);
        }
        recordHolding(entries[i].second, entries[i].first);
    }
}

std::uint32_t Localized::nextBuild()
{
    if (++lastBuild == 0) ++lastBuild;
    return lastBuild;
}

void Localized::startNewBuild()
{
    mapSlots[mapSlot].build = nextBuild();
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

bool Localized::createSpatialIndex(double x0, double y0, double z0, double sizeX, double sizeY, double sizeZ,
                                   int nx, int ny, int nz, bool cyclic)
{
    if (spatialIndex) return true;
    spatialIndex = SpatialGrid::create(x0, y0, z0, sizeX, sizeY, sizeZ, nx, ny, nz);
    if (!spatialIndex) {
        std::cerr << "Spatial index not created: ";
        if (SpatialGrid::validArguments(x0, y0, z0, sizeX, sizeY, sizeZ, nx, ny, nz))
            std::cerr << "out of memory for its " << nx << " x " << ny << " x " << nz << " cells ("
                      << SpatialGrid::bytesNeeded(nx, ny, nz) << " bytes)" << std::endl;
        else
            std::cerr << "box sizes must be positive and cell counts at least 1 (" << sizeX << " x " << sizeY
                      << " x " << sizeZ << ", " << nx << " x " << ny << " x " << nz << " cells)" << std::endl;
        return false;
    }
    if (cyclic) {
        worldPeriodX = sizeX;
        worldPeriodY = sizeY;
        worldOriginX = x0;
        worldOriginY = y0;
    }
    return true;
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
    collection->target->append(squaredDistance, owner);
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
                NeighbourMap gridFound;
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
        if (d2 <= r2) neighbours->append(d2, other);
    }
    neighbours->finishFill();
    recordHoldings();
}

void Localized::gridSearch(double radius, NeighbourMap* target)
{
    if (target == neighbours)
        startNewBuild();
    else
        target->clear();
    NeighbourCollection collection{target, this};
    const osg::Vec3d& here = getPosition();
    if (worldPeriodX != 0.0 && worldPeriodY != 0.0)
        SpatialGrid::forEachWithinRadiusCyclic(spatialIndex, here.x(), here.y(), here.z(), radius,
                                               collectNeighbour, &collection);
    else
        SpatialGrid::forEachWithinRadius(spatialIndex, here.x(), here.y(), here.z(), radius, collectNeighbour,
                                         &collection);
    target->finishFill();
    if (target == neighbours) recordHoldings();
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
    for (const auto& [d2, candidate] : order) neighbours->append(d2, candidate);
    neighbours->finishFill();
    recordHoldings();
}

//---- the neighbour map ----

Localized::NeighbourMap::iterator Localized::NeighbourMap::insert(const value_type& entry)
{
    auto place = std::upper_bound(entries.begin(), entries.end(), entry.first,
                                  [](double key, const value_type& e) { return key < e.first; });
    iterator inserted = entries.insert(place, entry);
    if (holder && entry.second) holder->recordHolding(entry.second, entry.first);
    return inserted;
}

Localized::NeighbourMap::const_iterator Localized::NeighbourMap::lower_bound(double key) const
{
    return std::lower_bound(entries.begin(), entries.end(), key,
                            [](const value_type& e, double k) { return e.first < k; });
}

void Localized::NeighbourMap::finishFill()
{
    const std::size_t count = entries.size();
    auto keyLess = [](const value_type& a, const value_type& b) { return a.first < b.first; };

    // Runs sorted by insertion, stably: an entry moves only past greater keys.
    const std::size_t run = 16;
    for (std::size_t first = 0; first < count; first += run) {
        const std::size_t last = std::min(first + run, count);
        for (std::size_t i = first + 1; i < last; ++i) {
            const value_type moving = entries[i];
            std::size_t j = i;
            for (; j > first && moving.first < entries[j - 1].first; --j) entries[j] = entries[j - 1];
            entries[j] = moving;
        }
    }
    if (count <= run) return;

    // Then merges of neighbouring runs, their width doubling, to the buffer and back;
    // std::merge puts the left run's entry first among equal keys, which keeps the order.
    mergeBuffer.resize(count);
    std::vector<value_type>* from = &entries;
    std::vector<value_type>* to = &mergeBuffer;
    for (std::size_t width = run; width < count; width *= 2) {
        for (std::size_t first = 0; first < count; first += 2 * width) {
            const std::size_t middle = std::min(first + width, count);
            const std::size_t last = std::min(first + 2 * width, count);
            std::merge(from->begin() + first, from->begin() + middle, from->begin() + middle,
                       from->begin() + last, to->begin() + first, keyLess);
        }
        std::swap(from, to);
    }
    if (from != &entries) entries.swap(mergeBuffer);
}
