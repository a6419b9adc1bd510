/*
 * Checks how a Localized object enters and leaves the program-wide object list and spatial index,
 * and what each neighbour search puts into its map. A typical test creates an index, places heap
 * objects, picks a search method for the whole class, runs updateNeighbourhood and compares the
 * map with a hand-worked or separately computed result. The maps are keyed by squared distance, so
 * both their content and their order are checked. The method and the index are shared by all
 * objects, so a test must set them before the search that depends on them.
 */
#include "world/Localized.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "LocalizedTestWorld.h"
#include "shell/Settings.h"
#include "world/SpatialGrid.h"

namespace {

// Small helpers that read a neighbour map in several forms: in order, as a set, or as a yes or no
// for one object.
class LocalizedTest : public LocalizedTestWorld
{
protected:
    // A new object in the index (when there is one), placed at (x, y, z).
    static Localized* placed(double x, double y, double z)
    {
        // The object is not owned by the caller: its constructor enters it in allLocalized, and
        // the fixture deletes whatever is still there.
        Localized* object = new Localized;
        // The entry must exist before the position is set, because a grid search finds a new entry
        // only after the next setPosition. Without an index this call leaves gridEntry null.
        object->addToSpatialIndex();
        object->setPosition(x, y, z);
        return object;
    }

    // Gives the neighbours nearest first, with those at equal distance in the order the map holds
    // them, so tests can compare order as well as content.
    static std::vector<Localized*> neighboursOf(const Localized* object)
    {
        std::vector<Localized*> found;
        for (const auto& [d2, neighbour] : *object->neighbours) found.push_back(neighbour);
        return found;
    }

    // Drops the order, and also any repeated entry, so a test that cares about duplicates has to
    // check the size of the map as well.
    static std::set<Localized*> neighbourSet(const Localized* object)
    {
        std::vector<Localized*> found = neighboursOf(object);
        return std::set<Localized*>(found.begin(), found.end());
    }

    // Walks the whole map, since it is keyed by distance and not by object. Only addresses are
    // compared and wanted is not followed, so the question can also be put for an object already
    // deleted.
    static bool inMap(const Localized* object, const Localized* wanted)
    {
        for (const auto& [d2, neighbour] : *object->neighbours)
            if (neighbour == wanted) return true;
        return false;
    }

    // Copies the list into a vector, which can be indexed and stays unchanged while objects are
    // created or destroyed. Its pointers to destroyed objects are then dangling, so take a new
    // copy after each deletion.
    static std::vector<Localized*> allObjects()
    {
        return std::vector<Localized*>(Localized::allLocalized.begin(), Localized::allLocalized.end());
    }
};

//---- life cycle ----

TEST_F(LocalizedTest, ListsEveryLivingObjectInConstructionOrder)
{
    Localized* a = new Localized;
    Localized* b = new Localized;
    Localized* c = new Localized;
    EXPECT_EQ(allObjects(), (std::vector<Localized*>{a, b, c}));
    EXPECT_EQ(a->getPosition(), osg::Vec3d(0.0, 0.0, 0.0));
    EXPECT_EQ(a->gridEntry, nullptr);
    ASSERT_NE(a->neighbours, nullptr);
    EXPECT_TRUE(a->neighbours->empty());

    // Besides ending b, this must close the gap in the list without disturbing the order of a and
    // c.
    b->destroy();
    EXPECT_EQ(allObjects(), (std::vector<Localized*>{a, c}));
}

TEST_F(LocalizedTest, DestroyingAnObjectRemovesItFromEveryNeighbourMap)
{
    createExperimentIndex();
    for (int method : {0, 1, 2, 3}) {
        // Fills the maps by the grid first: methods 2 and 3 look at the neighbours of neighbours,
        // and method 2 finds nothing when it starts from an empty map.
        Localized::setClassNeighbourhoodMethod(1);
        std::vector<Localized*> objects;
        // The objects stand at x = 0 to 4, at most 4 apart, so with radius 10 each one finds the
        // four others.
        for (int i = 0; i < 5; ++i) objects.push_back(placed(i * 1.0, 0.0, 10.0));
        for (Localized* object : objects) object->updateNeighbourhood(10.0);
        Localized::setClassNeighbourhoodMethod(method);
        for (Localized* object : objects) object->updateNeighbourhood(10.0);
        ASSERT_TRUE(inMap(objects[0], objects[2])) << "method " << method;

        delete objects[2];
        for (Localized* object : Localized::allLocalized) {
            EXPECT_FALSE(inMap(object, objects[2])) << "method " << method;
            // Five objects gave maps of four entries; less the deleted one, three remain.
            EXPECT_EQ(object->neighbours->size(), 3u) << "method " << method;
        }
        // It left the index too: a new search does not meet it.
        objects[0]->updateNeighbourhood(10.0);
        EXPECT_EQ(objects[0]->neighbours->size(), 3u);
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
    }
}

// What the destructor must leave: every other map as it was, less its first entry of the
// destroyed object. Kept as lists, so that the order of equal keys is compared too.
typedef std::vector<std::pair<double, Localized*>> MapContents;

// Takes a snapshot to be compared after the deletion of gone. For a map holding (1, gone), (1, a),
// (4, b) it gives (1, a), (4, b), in that order.
std::map<const Localized*, MapContents> everyMapWithout(const Localized* gone)
{
    std::map<const Localized*, MapContents> maps;
    for (Localized* object : Localized::allLocalized) {
        // The map of gone disappears with its owner, so it has no place in the expected result.
        if (object == gone) continue;
        // Indexing creates the entry even if the object has no neighbours, so empty maps are
        // compared too.
        MapContents& contents = maps[object];
        bool erased = false;
        for (const auto& [d2, neighbour] : *object->neighbours) {
            if (neighbour == gone && !erased)
                erased = true;
            else
                contents.emplace_back(d2, neighbour);
        }
    }
    return maps;
}

// With nullptr no listed object is passed over, so this is the full state after a deletion.
std::map<const Localized*, MapContents> everyMap() { return everyMapWithout(nullptr); }

TEST_F(LocalizedTest, DestroyingAnObjectLeavesEveryOtherMapExactlyAsWithoutIt)
{
    // Objects on a lattice of unit spacing, so that the maps are full of equal keys; they
    // search by every method, some maps are thinned from outside (as the frontal vision
    // of the agents does), a few take an object by hand, and objects die and are born
    // between searches, so that records go stale and slots are taken again.
    createExperimentIndex();
    // A fixed seed repeats the same run with the same library; the standard leaves the algorithm
    // of the distributions open, so another library may draw other positions.
    std::mt19937 random(2024u);
    // Each coordinate takes one of 7 values, which gives 343 places for 120 objects; some may
    // share a place and then have squared distance 0. Heights run from 7 to 13, inside the index.
    auto lattice = [&random] {
        std::uniform_int_distribution<int> cell(-3, 3);
        return osg::Vec3d(cell(random), cell(random), 10.0 + cell(random));
    };
    for (int i = 0; i < 120; ++i) {
        const osg::Vec3d p = lattice();
        placed(p.x(), p.y(), p.z());
    }
    std::uniform_int_distribution<int> percent(0, 99);
    for (int round = 0; round < 60; ++round) {
        for (Localized* object : Localized::allLocalized) {
            // About half of the objects skip a round, so their maps stay as an earlier round left
            // them while others change.
            if (percent(random) < 50) continue;
            // The remainder by 4 picks each of the methods 0 to 3 equally often, since 100 is
            // divisible by 4. The setting is class-wide, so it is made just before the search it
            // is meant for.
            Localized::setClassNeighbourhoodMethod(percent(random) % 4);
            // Radius 2.5 takes squared distances up to 6. Radius 6.0 can meet a pair exactly 6
            // apart, from -3 to 3 on one axis, which brute force includes and the grid leaves out.
            object->updateNeighbourhood(percent(random) < 80 ? 2.5 : 6.0);
            // In about three of ten searches each entry is then erased with even odds. The loop
            // goes on from the iterator that erase returns, because the erased one is no longer
            // valid.
            if (percent(random) < 30)
                for (auto it = object->neighbours->begin(); it != object->neighbours->end();)
                    it = percent(random) < 50 ? object->neighbours->erase(it) : std::next(it);
            if (percent(random) < 5) {
                std::vector<Localized*> objects = allObjects();
                Localized* other = objects[random() % objects.size()];
                // An object goes in only if it is not there yet, which keeps one entry per object.
                // The key is an integer division, so 47 gives 4: a whole number from 0 to 9
                // unrelated to the real distance, which can tie with keys found by a search.
                if (other != object && !inMap(object, other))
                    object->neighbours->insert(
                        Localized::NeighbourMap::value_type(percent(random) / 10, other));
            }
        }
        // Each death is followed by one birth, so the population stays at 120 through all rounds.
        for (int deaths = 0; deaths < 3; ++deaths) {
            // Listed anew for each death, since an earlier copy would still contain the previous
            // victim.
            std::vector<Localized*> objects = allObjects();
            Localized* victim = objects[random() % objects.size()];
            // Must be taken before the deletion, while the entries of the victim are still in the
            // other maps.
            const auto expected = everyMapWithout(victim);
            delete victim;
            // Compares owners, keys and neighbours, including the order among equal keys. The
            // assertion ends the test at the first difference, as later rounds would only build on
            // it.
            ASSERT_EQ(everyMap(), expected) << "round " << round;
            // The new object may be given the address of the one just deleted, so a record left
            // over from the old one could be mistaken for the new one.
            const osg::Vec3d p = lattice();
            placed(p.x(), p.y(), p.z());
        }
    }
    // The records of stale maps are dropped as new ones come: each object has about as
    // many as there are maps that hold it, far fewer than the searches that found it.
    for (Localized* object : Localized::allLocalized)
        EXPECT_LE(object->holdings.size(), 2 * Localized::allLocalized.size());
}

//---- the spatial index ----

TEST_F(LocalizedTest, OnlyTheFirstCreateSpatialIndexHasAnEffect)
{
    createExperimentIndex();
    SpatialGrid* grid = Localized::spatialIndex;
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(worldPeriodX, 500.0);
    EXPECT_EQ(worldPeriodY, 500.0);
    EXPECT_EQ(worldOriginX, -250.0);
    EXPECT_EQ(worldOriginY, -250.0);

    // A call that changes nothing still returns true: the result says that an index exists, not
    // that it has the sizes asked for.
    EXPECT_TRUE(Localized::createSpatialIndex(0.0, 0.0, 0.0, 100.0, 80.0, 10.0, 5, 5, 5, true));
    EXPECT_TRUE(Localized::createSpatialIndex(0.0, 0.0, 0.0, 100.0, 80.0, 10.0, 5, 5, 5, false));
    EXPECT_EQ(Localized::spatialIndex, grid);
    EXPECT_EQ(grid->sizeX, 500.0);
    EXPECT_EQ(grid->nx, 50);
    EXPECT_EQ(worldPeriodX, 500.0);
    EXPECT_EQ(worldOriginY, -250.0);
}

TEST_F(LocalizedTest, PlainSpatialIndexLeavesTheWorldUnwrapped)
{
    Localized::createSpatialIndex(-50.0, -50.0, 0.0, 100.0, 100.0, 20.0, 10, 10, 2, false);
    ASSERT_NE(Localized::spatialIndex, nullptr);
    // The periods keep the zeros that resetWorld gave them, and zero means no wrapping.
    EXPECT_EQ(worldPeriodX, 0.0);
    EXPECT_EQ(worldPeriodY, 0.0);
}

TEST_F(LocalizedTest, FailedCreateSaysWhyAndLeavesNoIndexAndTheWorldUnwrapped)
{
    // Capturing has to start before the call, or the message would go to the real error stream.
    testing::internal::CaptureStderr();
    // The count of 0 cells along x is the one bad argument; it comes back in the message as 0 x 10
    // x 10 cells.
    EXPECT_FALSE(Localized::createSpatialIndex(0.0, 0.0, 0.0, 100.0, 100.0, 10.0, 0, 10, 10, true));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("Spatial index not created: box sizes must be positive and cell counts at least 1 "
                        "(100 x 100 x 10, 0 x 10 x 10 cells)"),
              std::string::npos)
        << said;
    // A rejected argument must not be reported as a shortage of memory.
    EXPECT_EQ(said.find("memory"), std::string::npos) << said;
    EXPECT_EQ(Localized::spatialIndex, nullptr);
    // Wrapping was asked for, but the period may be set only when the index has really been
    // created.
    EXPECT_EQ(worldPeriodX, 0.0);
}

TEST_F(LocalizedTest, NewEntryIsFoundByTheGridOnlyAfterTheNextSetPosition)
{
    createExperimentIndex();
    Localized* seeker = placed(0.0, 0.0, 10.0);
    Localized* newcomer = new Localized;
    newcomer->addToSpatialIndex();
    ASSERT_NE(newcomer->gridEntry, nullptr);  // at (0, 0, 0), 10 from the seeker

    Localized::setClassNeighbourhoodMethod(1);
    seeker->updateNeighbourhood(20.0);
    EXPECT_TRUE(seeker->neighbours->empty());
    // Brute force goes through the list of all objects, so it finds the newcomer at distance 10
    // without help from the index.
    Localized::setClassNeighbourhoodMethod(0);
    seeker->updateNeighbourhood(20.0);
    EXPECT_EQ(neighboursOf(seeker), (std::vector<Localized*>{newcomer}));

    newcomer->setPosition(osg::Vec3d(1.0, 0.0, 10.0));
    Localized::setClassNeighbourhoodMethod(1);
    seeker->updateNeighbourhood(20.0);
    EXPECT_EQ(neighboursOf(seeker), (std::vector<Localized*>{newcomer}));

    newcomer->removeFromSpatialIndex();
    EXPECT_EQ(newcomer->gridEntry, nullptr);
    newcomer->removeFromSpatialIndex();  // twice is harmless
    // The method is still 1, and the newcomer lives on outside the index; the search must drop the
    // entry the previous one left in the map.
    seeker->updateNeighbourhood(20.0);
    EXPECT_TRUE(seeker->neighbours->empty());
}

TEST_F(LocalizedTest, WithoutAnIndexObjectsGetNoEntry)
{
    Localized* object = new Localized;
    object->addToSpatialIndex();
    EXPECT_EQ(object->gridEntry, nullptr);
    // Moving must work with a null gridEntry too.
    object->setPosition(1.0, 2.0, 3.0);
    EXPECT_EQ(object->getPosition(), osg::Vec3d(1.0, 2.0, 3.0));
}

TEST_F(LocalizedTest, MovesItsEntryCyclicallyInAWrappingWorld)
{
    createExperimentIndex();
    Localized::setClassNeighbourhoodMethod(1);
    Localized* seeker = placed(-245.0, 0.0, 10.0);
    // With a period of 500, 260 becomes -240, which is 5 from the seeker; unwrapped, the two would
    // be 505 apart.
    Localized* beyond = placed(260.0, 0.0, 10.0);  // the same place as x = -240
    seeker->updateNeighbourhood(6.0);
    ASSERT_EQ(neighboursOf(seeker), (std::vector<Localized*>{beyond}));
    // The key is the squared cyclic distance, 5 * 5.
    EXPECT_DOUBLE_EQ(seeker->neighbours->begin()->first, 25.0);
}

//---- radius tests of the methods ----

TEST_F(LocalizedTest, BruteForceIsInclusiveAndTheGridStrict)
{
    // Each row puts two objects at a given offset. Offset 5 with radius 5 separates the two rules:
    // 25 <= 25 holds for brute force, 25 < 25 fails for the grid. Radius 0 does the same for two
    // objects in one place.
    struct Case
    {
        int method;
        bool index;
        double radius;
        double offset;  // of the other object along x
        bool found;
    } cases[] = {
        {0, true, 0.0, 0.0, true},  {1, true, 0.0, 0.0, false}, {0, true, 5.0, 5.0, true},
        {1, true, 5.0, 5.0, false}, {1, true, 5.0, 4.99, true}, {0, true, 5.0, 5.01, false},
        {1, false, 5.0, 5.0, true},  // no index yet: method 1 is brute force
        {1, false, 0.0, 0.0, true},
    };
    for (const Case& c : cases) {
        if (c.index) createExperimentIndex();
        Localized::setClassNeighbourhoodMethod(c.method);
        Localized* seeker = placed(10.0, 10.0, 10.0);
        Localized* other = placed(10.0 + c.offset, 10.0, 10.0);
        seeker->updateNeighbourhood(c.radius);
        EXPECT_EQ(inMap(seeker, other), c.found) << "method " << c.method << (c.index ? " with" : " without")
                                                 << " index, radius " << c.radius << ", offset " << c.offset;
        // The seeker is at distance 0 from itself, so it has to be left out by identity, not by
        // distance.
        EXPECT_FALSE(inMap(seeker, seeker));
        // Both objects go before resetWorld destroys the index that holds their entries.
        delete seeker;
        delete other;
        resetWorld();
    }
}

TEST_F(LocalizedTest, GridFindsWhatBruteForceFindsWithTheSameDistances)
{
    for (bool cyclic : {true, false}) {
        Localized::createSpatialIndex(-250.0, -250.0, 0.0, 500.0, 500.0, 200.0, 50, 50, 20, cyclic);
        std::mt19937 random(77u);
        // Reaches 10 beyond the box on both sides, and the heights go below its floor, so objects
        // outside the box must be found as well, whether the world wraps or not.
        std::uniform_real_distribution<double> across(-260.0, 260.0);
        std::uniform_real_distribution<double> height(-5.0, 105.0);
        std::vector<Localized*> objects;
        for (int i = 0; i < 600; ++i)
            objects.push_back(placed(across(random), across(random), height(random)));

        for (int q = 0; q < 60; ++q) {
            Localized* seeker = objects[q];
            // Every third search uses 300, more than half the period of 500, so in the cyclic
            // world its reach overlaps itself. An object reported twice would show in the sizes.
            const double radius = q % 3 == 0 ? 300.0 : 40.0;
            Localized::setClassNeighbourhoodMethod(0);
            seeker->updateNeighbourhood(radius);
            // A copy is needed because the next search replaces the content of the map.
            std::multimap<double, Localized*> brute(seeker->neighbours->begin(), seeker->neighbours->end());
            Localized::setClassNeighbourhoodMethod(1);
            seeker->updateNeighbourhood(radius);
            std::multimap<double, Localized*> grid(seeker->neighbours->begin(), seeker->neighbours->end());
            // Random distances are never exactly the radius, so strictness does not show.
            ASSERT_EQ(grid.size(), brute.size()) << (cyclic ? "cyclic" : "plain") << " " << q;
            auto g = grid.begin();
            for (auto b = brute.begin(); b != brute.end(); ++b, ++g) {
                // Exact equality is meant: both methods must arrive at the same squared distance
                // to the last bit.
                EXPECT_EQ(g->first, b->first);
                EXPECT_EQ(g->second, b->second);
            }
        }
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
        // Without this the second pass would keep the cyclic index, since a later create has no
        // effect while one exists.
        resetWorld();
    }
}

TEST_F(LocalizedTest, EqualDistancesKeepTheOrderOfReporting)
{
    Localized* seeker = placed(0.0, 0.0, 0.0);
    Localized* first = placed(3.0, 0.0, 0.0);
    Localized* second = placed(-3.0, 0.0, 0.0);
    Localized* third = placed(0.0, 3.0, 0.0);
    // All three have squared distance 9. Brute force reports them in construction order, and the
    // map must keep it.
    seeker->updateNeighbourhood(5.0);
    EXPECT_EQ(neighboursOf(seeker), (std::vector<Localized*>{first, second, third}));
}

//---- neighbours of neighbours ----

TEST_F(LocalizedTest, NeighboursOfNeighboursOnAnEmptyMapFindNothing)
{
    createExperimentIndex();
    // Method 7 lies outside 0 to 3 and is expected to give the same result as 2.
    for (int method : {2, 7}) {
        Localized::setClassNeighbourhoodMethod(method);
        Localized* seeker = placed(0.0, 0.0, 10.0);
        placed(1.0, 0.0, 10.0);
        seeker->updateNeighbourhood(10.0);
        EXPECT_TRUE(seeker->neighbours->empty()) << "method " << method;
        while (!Localized::allLocalized.empty()) delete Localized::allLocalized.back();
    }
}

TEST_F(LocalizedTest, NeighboursOfNeighboursReachOnlyWhatTheLastSearchesFound)
{
    createExperimentIndex();
    // a knows b; b knows c and d, and a; c is within reach of a, d is not; e is near a
    // but in no map.
    Localized* a = placed(0.0, 0.0, 10.0);
    Localized* b = placed(12.0, 0.0, 10.0);  // beyond the radius of a ...
    Localized* c = placed(0.0, 4.0, 10.0);   // ... but its neighbour c is within it
    Localized* d = placed(30.0, 0.0, 10.0);
    Localized* e = placed(-1.0, 0.0, 10.0);
    Localized::setClassNeighbourhoodMethod(0);
    // The distances from b are 12 to a, about 12.6 to c, 18 to d and 13 to e, so radius 20 takes
    // them all.
    b->updateNeighbourhood(20.0);
    // Entered by hand with its true squared distance, 12 * 12, because no search of a with radius
    // 10 would find b.
    a->neighbours->insert(Localized::NeighbourMap::value_type(144.0, b));
    ASSERT_EQ(neighboursOf(a), (std::vector<Localized*>{b}));
    ASSERT_EQ(neighbourSet(b), (std::set<Localized*>{a, c, d, e}));

    Localized::setClassNeighbourhoodMethod(2);
    // The limit is 100: c has 16 and e has 1 and are kept, while b with 144 and d with 900 are
    // dropped.
    a->updateNeighbourhood(10.0);
    // b is out of reach, yet its neighbours were looked at: c and e, not d, never a.
    EXPECT_EQ(neighbourSet(a), (std::set<Localized*>{c, e}));
    EXPECT_DOUBLE_EQ(a->neighbours->begin()->first, 1.0);
    EXPECT_EQ(a->neighbours->begin()->second, e);
}

TEST_F(LocalizedTest, GridPlusNeighboursOfNeighboursAddsObjectsTheGridCannotSee)
{
    createExperimentIndex();
    Localized* seeker = placed(0.0, 0.0, 10.0);
    Localized* near = placed(2.0, 0.0, 10.0);
    Localized* hidden = new Localized;  // not in the index
    hidden->setPosition(0.0, 3.0, 10.0);
    Localized::setClassNeighbourhoodMethod(0);
    // Brute force needs no index entry, so near learns of hidden, about 3.6 away.
    near->updateNeighbourhood(10.0);
    ASSERT_TRUE(inMap(near, hidden));

    Localized::setClassNeighbourhoodMethod(1);
    seeker->updateNeighbourhood(10.0);
    EXPECT_EQ(neighbourSet(seeker), (std::set<Localized*>{near}));
    // Emptied so that method 3 cannot start from the old map: it must find near by the grid and
    // reach hidden through the map of near within one search.
    seeker->neighbours->clear();
    Localized::setClassNeighbourhoodMethod(3);
    seeker->updateNeighbourhood(10.0);
    EXPECT_EQ(neighbourSet(seeker), (std::set<Localized*>{near, hidden}));
    // The set above would hide a repeated entry; the size shows it.
    EXPECT_EQ(seeker->neighbours->size(), 2u);  // each object once
}

TEST_F(LocalizedTest, GridPlusNeighboursOfNeighboursWithoutAnIndexIsMethodTwo)
{
    Localized* seeker = placed(0.0, 0.0, 10.0);
    placed(2.0, 0.0, 10.0);
    Localized::setClassNeighbourhoodMethod(3);
    seeker->updateNeighbourhood(10.0);
    // Unlike method 1, method 3 does not fall back to brute force here, so an object only 2 away
    // stays unfound while the map is empty.
    EXPECT_TRUE(seeker->neighbours->empty());
}

//---- order of the neighbour map ----

// The order a std::multimap gives to the same entries inserted one by one.
MapContents asMultimapOrders(const std::vector<std::pair<double, Localized*>>& reported)
{
    // The standard has insert place an equal key after those already there, which makes this a
    // reference for the order.
    std::multimap<double, Localized*> reference;
    for (const auto& entry : reported) reference.insert(entry);
    return MapContents(reference.begin(), reference.end());
}

// The callback for the grid's visit. The cast checks nothing, so context must point to exactly
// this type of vector.
void reportInto(Localized* owner, double d2, void* context)
{
    static_cast<std::vector<std::pair<double, Localized*>>*>(context)->emplace_back(d2, owner);
}

TEST_F(LocalizedTest, SearchesOrderEqualDistancesAsAMultimapInsertedInReportingOrder)
{
    // Objects on a lattice of unit spacing: few distinct distances, long runs of equal
    // ones, maps from a handful of entries to several hundred.
    createExperimentIndex();
    std::vector<Localized*> objects;
    for (int x = -6; x <= 6; ++x)
        for (int y = -6; y <= 6; ++y)
            for (int z = 0; z < 3; ++z) objects.push_back(placed(x, y, 10.0 + z));
    // Of the 13 * 13 * 3 = 507 objects this is number 253, at (0, 0, 11), the centre of the
    // lattice, so the neighbours lie evenly on all sides.
    Localized* seeker = objects[objects.size() / 2];
    // Radius 1.5 gives 18 neighbours. At 9.0 even the corners are inside, 36 + 36 + 1 = 73 against
    // 81, so all 506 others are found.
    for (double radius : {1.5, 2.5, 4.0, 6.5, 9.0}) {
        std::vector<std::pair<double, Localized*>> listed;
        for (Localized* object : Localized::allLocalized) {
            const double d2 = cyclicDistance2(object->getPosition(), seeker->getPosition());
            // Inclusive, as brute force is, and listed in the order of allLocalized, in which that
            // search reports.
            if (object != seeker && d2 <= radius * radius) listed.emplace_back(d2, object);
        }
        Localized::setClassNeighbourhoodMethod(0);
        seeker->updateNeighbourhood(radius);
        EXPECT_EQ(MapContents(seeker->neighbours->begin(), seeker->neighbours->end()),
                  asMultimapOrders(listed))
            << "brute force, radius " << radius;

        std::vector<std::pair<double, Localized*>> visited;
        const osg::Vec3d& p = seeker->getPosition();
        // Asks the grid directly for its own visiting order, which need not be the construction
        // order. The strict limit comes from the grid itself, so at radius 4.0 objects exactly 4
        // away are missing on both sides of the comparison.
        SpatialGrid::forEachWithinRadiusCyclic(Localized::spatialIndex, p.x(), p.y(), p.z(), radius,
                                               reportInto, &visited);
        // The grid knows nothing of who is asking and can report the seeker too, which the search
        // leaves out of its map.
        std::erase_if(visited, [seeker](const auto& entry) { return entry.second == seeker; });
        Localized::setClassNeighbourhoodMethod(1);
        seeker->updateNeighbourhood(radius);
        EXPECT_EQ(MapContents(seeker->neighbours->begin(), seeker->neighbours->end()),
                  asMultimapOrders(visited))
            << "grid, radius " << radius;
    }
}

TEST(LocalizedNeighbourMap, InsertPutsAnEntryAfterThoseOfTheSameKey)
{
    std::mt19937 random(5u);
    std::uniform_int_distribution<int> key(0, 6);
    Localized::NeighbourMap map;
    std::multimap<double, Localized*> reference;
    // Created at full size, so the elements do not move and the addresses stored in the maps stay
    // valid. With 40 objects on 7 keys, some key occurs at least six times.
    std::vector<Localized> objects(40);
    for (Localized& object : objects) {
        const Localized::NeighbourMap::value_type entry(key(random), &object);
        map.insert(entry);
        reference.insert(entry);
    }
    EXPECT_EQ(MapContents(map.begin(), map.end()), MapContents(reference.begin(), reference.end()));
    EXPECT_EQ(map.lower_bound(3.0)->first, 3.0);
    // No entry has key 3.5, so the next higher one must come back. Both lookups rely on 3 and 4
    // being among the keys drawn.
    EXPECT_EQ(map.lower_bound(3.5)->first, 4.0);
}

}  // namespace
