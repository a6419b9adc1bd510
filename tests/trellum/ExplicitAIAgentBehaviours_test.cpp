/*
 * Exercises how an agent judges its surroundings and turns them into a steering force: what counts
 * as quiet, and how it hunts, seeks quiet and grazes. The first three follow one pattern:
 * subject() places the agent, neighbour() sets objects around it, the genes get fixed values,
 * perceive() yields the time handed to the behaviour, and the result is compared. Expected forces
 * are built from the agent's own pursue, evade, avoid and wanderForce, so the tests check the
 * choice and scaling of terms, not the geometry inside them. Grazing tests edit the terrain's
 * grass instead and take their time from nextInstant().
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ExplicitAIAgent.h"
#include "TrellumTestWorld.h"
#include "shell/Random.h"
#include "world/Obstacle.h"

namespace {

typedef ExplicitAIAgent::Genome Genome;

void expectVectorNear(const osg::Vec3d& actual, const osg::Vec3d& expected, double tolerance = 1e-9)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance);
    EXPECT_NEAR(actual.y(), expected.y(), tolerance);
    EXPECT_NEAR(actual.z(), expected.z(), tolerance);
}

// What a neighbour is to an agent of species 1 heading +y from the origin.
enum Kind {
    Mate,             // species 1, heading +y
    Prey,             // species 2, heading +y
    PreyHeadOn,       // species 2, heading -y
    Predator,         // species 5
    Stranger,         // species 7: related to nobody
    Stone,            // an obstacle
    Thing,            // a terrain agent that is no species agent
    Ambivalent,       // species 2 for an agent that both hunts and fears 2, heading +y
    AmbivalentHeadOn  // the same heading -y
};

class BehaviourTest : public TrellumTestWorld
{
protected:
    void SetUp() override
    {
        // This override replaces the base version, so gtest would not run the base set-up unless
        // it were called here.
        TrellumTestWorld::SetUp();
        buildGrassyWorld();
    }

    // The agent under test: species 1 at the origin heading +y at speed 2; with
    // `ambivalent` it both hunts and fears species 2.
    ExplicitAIAgent* subject(bool ambivalent = false)
    {
        // The first list holds the species the agent fears, the second those it hunts. Species 7
        // is in neither, which makes it a Stranger, and the ambivalent agent has 2 in both, so the
        // neighbour's heading has to decide between prey and predator.
        ExplicitAIAgent* agent =
            ambivalent ? new ExplicitAIAgent(1, {2}, {2}) : new ExplicitAIAgent(1, {5, 4}, {2, 3});
        place(agent, osg::Vec3d(0, 0, 0), osg::Vec3d(0, 1, 0));
        agent->speed = 2.0;
        agent->altitude = 0.0;
        return agent;
    }

    // Species kinds leave the switch with `other` set and get their speed below; Stone and Thing
    // return early because they are no ExplicitAIAgent. Callers may therefore static_cast the
    // result to Agent for the species kinds, but not for a Stone.
    Localized* neighbour(Kind kind, const osg::Vec3d& p)
    {
        const osg::Vec3d north(0, 1, 0), south(0, -1, 0);
        ExplicitAIAgent* other = nullptr;
        switch (kind) {
            case Mate:
                other = spawn(1, p, north);
                break;
            case Prey:
                other = spawn(2, p, north);
                break;
            case PreyHeadOn:
                other = spawn(2, p, south);
                break;
            case Predator:
                // The predator crosses the subject's path, heading +x, while the other species
                // kinds move along the y axis.
                other = spawn(5, p, osg::Vec3d(1, 0, 0));
                break;
            case Stranger:
                other = spawn(7, p, north);
                break;
            case Ambivalent:
                other = spawn(2, p, north);
                break;
            case AmbivalentHeadOn:
                other = spawn(2, p, south);
                break;
            case Stone:
                return new Obstacle(p);
            case Thing: {
                TerrainAgent* thing = new TerrainAgent();
                thing->setPosition(p);
                return thing;
            }
        }
        // Half the subject's speed of 2, so a neighbour ahead on the same heading is still being
        // caught up at 1 unit of distance per unit of time. That puts a mate or stranger placed
        // nearly straight ahead on a collision course, which the avoidance checks need.
        other->speed = 1.0;
        return other;
    }

    // Nearness as the hunt weighs it: 1 at the agent's own position, falling with the squared
    // distance to 0 at the perception radius. With a radius of 30, an object 15 away weighs 1 -
    // 225 / 900 = 0.75. Beyond the radius the result would be negative, so it is meant for
    // perceived objects only.
    static double weight(const Localized* object, const ExplicitAIAgent* agent)
    {
        const double radius2 = agent->perceptionRadius * agent->perceptionRadius;
        return 1.0 - (object->getPosition() - agent->getPosition()).length2() / radius2;
    }
};

}  // namespace

//---- quiet places -------------------------------------------------------------------

TEST_F(BehaviourTest, QuietWhenTheWeightedCountOfWhatIsPerceivedStaysBelowTheThreshold)
{
    // Weights 1 per mate, 10 per predator, 100 per prey, 1000 per obstacle, 10000 per
    // unknown: the sum spells out the classes counted.
    const struct
    {
        const char* what;
        std::vector<Kind> around;
        bool ambivalent, frontalVision;
        // The expected total, one decimal digit per class. Two mates, a prey, a stone and a
        // predator give 2 + 100 + 1000 + 10 = 1112. Neighbours at different distances count the
        // same here, unlike in the hunt, where nearness weighs.
        double sum;
    } cases[] = {
        {"nothing", {}, false, true, 0.0},
        {"a conspecific is a mate", {Mate}, false, true, 1.0},
        {"a hunter is a predator", {Predator}, false, true, 10.0},
        {"game is prey", {Prey}, false, true, 100.0},
        {"an obstacle", {Stone}, false, true, 1000.0},
        {"an unrelated species is unknown", {Stranger}, false, true, 10000.0},
        {"any other object is unknown", {Thing}, false, true, 10000.0},
        {"several of each", {Mate, Mate, Prey, Stone, Predator}, false, true, 1112.0},
        {"a hunter that is game, head-on and seen, is prey", {AmbivalentHeadOn}, true, true, 100.0},
        {"a hunter that is game, going the same way, is a predator", {Ambivalent}, true, true, 10.0},
        {"without frontal vision, a head-on hunter is a predator", {AmbivalentHeadOn}, true, false, 10.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Vision is a setting of the class and not of one agent, so each case sets it anew instead
        // of inheriting the value of the case before.
        OvraneAgent::frontalVision = c.frontalVision;
        ExplicitAIAgent* agent = subject(c.ambivalent);
        Genome::Genes& g = agent->genome->genes;
        g.quietWeightForMate = 1.0;
        g.quietWeightForPredator = 10.0;
        g.quietWeightForPrey = 100.0;
        g.quietWeightForObstacle = 1000.0;
        g.quietWeightForUnknown = 10000.0;
        std::vector<Localized*> placed;
        double x = -4.0;
        // x grows before it is used: the first neighbour stands at x = -2, the next at 0, and the
        // fifth at 6. All are at y = 10, ahead of the agent and well inside its perception radius
        // of 30.
        for (Kind kind : c.around) placed.push_back(neighbour(kind, osg::Vec3d(x += 2.0, 10.0, 0.0)));
        const double now = perceive(agent);
        // The two thresholds bracket the sum. A total equal to the threshold must not be quiet,
        // and half a unit more must be; as the weights are whole numbers, a single object missed,
        // added or put in the wrong class fails one of the checks.
        g.quietThreshold = c.sum;  // strictly below
        EXPECT_FALSE(agent->isQuiet(0.1, now));
        g.quietThreshold = c.sum + 0.5;
        EXPECT_TRUE(agent->isQuiet(0.1, now));
        // Removing the neighbours and the agent leaves the next case with only its own objects to
        // perceive. Deleting through a Localized pointer requires that class to keep a virtual
        // destructor.
        for (Localized* o : placed) delete o;
        delete agent;
    }
}

//---- hunting ------------------------------------------------------------------------

class HuntTest : public BehaviourTest
{
protected:
    // The coefficients that scale whole terms all differ (4.0, 1.5, 1.2, 0.8 and 0.7), so a term
    // multiplied by the wrong gene changes the force and shows up. Tests repeat these numbers as
    // literals, so a change here has to be carried into their expected values.
    ExplicitAIAgent* hunter(bool ambivalent = false)
    {
        ExplicitAIAgent* agent = subject(ambivalent);
        Genome::Genes& g = agent->genome->genes;
        g.huntAvoidCoef = 4.0;
        g.huntPreyCoef = 1.5;
        g.huntPredatorCoef = 1.2;
        g.huntMateCoef = 0.8;
        g.huntMateForwardCoef = 0.5;
        g.huntMateEvasionCoef = 0.3;
        g.huntWanderCoef = 0.7;
        g.huntWanderRate = 0.3;
        return agent;
    }
};

TEST_F(HuntTest, WithNothingPerceivedTheHunterWanders)
{
    ExplicitAIAgent* agent = hunter();
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    // An updated lastWanderTime shows that wandering ran in this very call. The expected force
    // then reads the wanderForce left in the agent, scaled by huntWanderCoef.
    EXPECT_EQ(agent->lastWanderTime, now);
    expectVectorNear(agent->steeringForce, agent->wanderForce * 0.7, 1e-12);
}

TEST_F(HuntTest, OnlyTheNearestPreyIsPursued)
{
    ExplicitAIAgent* agent = hunter();
    Agent* nearest = static_cast<Agent*>(neighbour(Prey, osg::Vec3d(1, 5, 0)));
    // Squared distance 90 against 26 for the first prey. It is perceived as well, but must leave
    // no trace in the force.
    neighbour(Prey, osg::Vec3d(-3, 9, 0));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    // pursue is called again after hunt has run, as evade and avoid are in the tests below. This
    // works only while these methods return the same force for unchanged positions, directions and
    // speeds, whatever hunt has written into the agent.
    expectVectorNear(agent->steeringForce, agent->pursue(nearest) * 1.5);
}

TEST_F(HuntTest, PredatorsAreEvadedInProportionToTheirNearness)
{
    ExplicitAIAgent* agent = hunter();
    Agent* near = static_cast<Agent*>(neighbour(Predator, osg::Vec3d(2, 6, 0)));
    Agent* far = static_cast<Agent*>(neighbour(Predator, osg::Vec3d(-10, 20, 0)));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    const double wNear = weight(near, agent), wFar = weight(far, agent);
    // A weighted mean and not a sum, so more predators do not make the force grow by their number.
    // The squared distances are 40 and 500, hence weights of 0.956 and 0.444 adding up to 1.4: the
    // near predator decides about 68 % of the direction, the far one 32 %.
    const osg::Vec3d blend = (agent->evade(near) * wNear + agent->evade(far) * wFar) / (wNear + wFar);
    expectVectorNear(agent->steeringForce, blend * 1.2);
}

TEST_F(HuntTest, ObstaclesOnTheWayAreAvoidedAndOthersIgnored)
{
    ExplicitAIAgent* agent = hunter();
    Localized* onTheWay = neighbour(Stone, osg::Vec3d(0.5, 5, 0));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    const osg::Vec3d away = agent->avoid(onTheWay);
    // Avoidance is zero for an object that is not in the way. Without this guard the comparison
    // below could be made against a zero vector and would no longer show that avoidance counts.
    ASSERT_GT(away.length2(), 0.0);
    expectVectorNear(agent->steeringForce, away * 4.0);

    // Well off the line of motion there is nothing to avoid, so nothing is counted.
    delete onTheWay;
    neighbour(Stone, osg::Vec3d(20, 5, 0));
    const double later = perceive(agent);
    agent->hunt(0.1, later);
    // Perceiving a stone does not by itself stop the wandering: the agent falls back to it when no
    // term has contributed, not merely when nothing is in sight.
    expectVectorNear(agent->steeringForce, agent->wanderForce * 0.7, 1e-12);
}

TEST_F(HuntTest, ConspecificsAreAvoidedAndFollowed)
{
    ExplicitAIAgent* agent = hunter();
    Agent* mate = static_cast<Agent*>(neighbour(Mate, osg::Vec3d(0.5, 6, 0)));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    const double w = weight(mate, agent);
    const osg::Vec3d away = agent->avoid(mate);
    ASSERT_GT(away.length2(), 0.0);
    // One mate adds two flocking terms, its direction and an evasion, each weighted by nearness.
    // The divisor below is therefore 2w, the weights alone without the genes 0.5 and 0.3. With a
    // single mate w cancels out, leaving direction x 0.2 + evade x 0.12, to which the separate
    // avoidance is added.
    const osg::Vec3d flock = mate->direction * (0.5 * w) + agent->evade(mate) * (0.3 * w);
    expectVectorNear(agent->steeringForce, away * 4.0 + flock * (0.8 / (2.0 * w)));
}

TEST_F(HuntTest, AnUnrelatedSpeciesIsOnlyAvoided)
{
    ExplicitAIAgent* agent = hunter();
    Localized* stranger = neighbour(Stranger, osg::Vec3d(0.5, 6, 0));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    // No flocking and no evasion enter the force, although the stranger stands exactly where the
    // mate stood in the test above. When seeking quiet, by contrast, a stranger is evaded as well.
    expectVectorNear(agent->steeringForce, agent->avoid(stranger) * 4.0);
}

TEST_F(HuntTest, TheTermsAddUp)
{
    ExplicitAIAgent* agent = hunter();
    Localized* stone = neighbour(Stone, osg::Vec3d(0.5, 5, 0));
    Agent* prey = static_cast<Agent*>(neighbour(Prey, osg::Vec3d(-6, 12, 0)));
    Agent* predator = static_cast<Agent*>(neighbour(Predator, osg::Vec3d(8, 14, 0)));
    const double now = perceive(agent);
    agent->hunt(0.1, now);
    // The terms are simply added, without being averaged against each other, and wandering adds
    // nothing once another term counts. With one predator the weighted mean is its plain evasion.
    // Prey and predator stand far enough off the path to need no avoidance term.
    expectVectorNear(agent->steeringForce,
                     agent->avoid(stone) * 4.0 + agent->pursue(prey) * 1.5 + agent->evade(predator) * 1.2);
}

// The hunt looks at the heading alone here. This differs from isQuiet, which takes the same
// head-on neighbour for a predator when frontal vision is off.
TEST_F(HuntTest, AHunterThatIsGameIsAttackedHeadOnEvenWithoutFrontalVision)
{
    for (bool frontalVision : {true, false}) {
        SCOPED_TRACE(frontalVision ? "frontal vision" : "all round vision");
        OvraneAgent::frontalVision = frontalVision;
        ExplicitAIAgent* agent = hunter(true);
        Agent* headOn = static_cast<Agent*>(neighbour(AmbivalentHeadOn, osg::Vec3d(1, 8, 0)));
        double now = perceive(agent);
        agent->hunt(0.1, now);
        expectVectorNear(agent->steeringForce, agent->pursue(headOn) * 1.5);
        delete headOn;

        // Going the same way it is a predator to evade.
        Agent* alongside = static_cast<Agent*>(neighbour(Ambivalent, osg::Vec3d(1, 8, 0)));
        // The second neighbour stands where the deleted one stood, so only the heading differs.
        // Perceiving again is needed before hunt can work on it.
        now = perceive(agent);
        agent->hunt(0.1, now);
        expectVectorNear(agent->steeringForce, agent->evade(alongside) * 1.2);
        delete alongside;
        delete agent;
    }
}

//---- seeking a quiet place ----------------------------------------------------------

TEST_F(BehaviourTest, SeekingQuietPursuesOnlyCloseGameAndKeepsAwayFromEveryoneElse)
{
    // Cutoff 0.2 x 30^2 = 180: game nearer than about 13.4 may be pursued.
    enum Expect { Pursue, Evade, Wander, KeepAway };
    const struct
    {
        const char* what;
        Kind kind;
        // Two ranges are used. At (1, 8) the squared distance is 65, below the cutoff of 180; at
        // (1, 20) it is 401, beyond the cutoff but still within the perception radius, whose
        // square is 900.
        osg::Vec3d at;
        bool ambivalent, frontalVision;
        // The cutoff limits pursuit only: a predator is evaded at 401 too. With frontal vision
        // game must also come head-on to be pursued. Game that fails either condition adds no
        // force at all, so the agent wanders, and the ambivalent neighbour seen head-on but far
        // away is treated the same way.
        Expect expected;
    } cases[] = {
        {"close game head-on", PreyHeadOn, {1, 8, 0}, false, true, Pursue},
        {"close game going the same way, seen from behind", Prey, {1, 8, 0}, false, true, Wander},
        {"close game going the same way, all round vision", Prey, {1, 8, 0}, false, false, Pursue},
        {"distant game head-on", PreyHeadOn, {1, 20, 0}, false, true, Wander},
        {"a predator", Predator, {1, 20, 0}, false, true, Evade},
        {"a conspecific", Mate, {1, 8, 0}, false, true, KeepAway},
        {"an unrelated species", Stranger, {0.5, 8, 0}, false, true, KeepAway},
        {"a close hunter that is game, head-on", AmbivalentHeadOn, {1, 8, 0}, true, true, Pursue},
        {"a distant hunter that is game, head-on, adds nothing",
         AmbivalentHeadOn,
         {1, 20, 0},
         true,
         true,
         Wander},
        {"a hunter that is game, going the same way", Ambivalent, {1, 8, 0}, true, true, Evade},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OvraneAgent::frontalVision = c.frontalVision;
        ExplicitAIAgent* agent = subject(c.ambivalent);
        Genome::Genes& g = agent->genome->genes;
        g.seekQuietPreyCutoff = 0.2;
        g.seekQuietOtherEvasionCoef = 1.5;
        g.seekQuietWanderCoef = 0.6;
        g.seekQuietWanderRate = 0.2;
        g.seekQuietAvoidCoef = 4.0;
        g.seekQuietPreyCoef = 0.5;
        g.seekQuietPredatorCoef = 1.3;
        g.seekQuietOtherCoef = 0.4;
        Localized* object = neighbour(c.kind, c.at);
        // Null for an object that is no Agent. The table holds species agents only, so the calls
        // to pursue and evade below get a valid pointer; a Stone added to it could not use those
        // branches.
        Agent* other = dynamic_cast<Agent*>(object);
        const double now = perceive(agent);
        agent->seekQuiet(0.1, now);
        switch (c.expected) {
            case Pursue:
                expectVectorNear(agent->steeringForce, agent->pursue(other) * 0.5);
                break;
            case Evade:
                expectVectorNear(agent->steeringForce, agent->evade(other) * 1.3);
                break;
            case Wander:
                expectVectorNear(agent->steeringForce, agent->wanderForce * 0.6, 1e-12);
                break;
            case KeepAway: {
                const osg::Vec3d away = agent->avoid(object);
                ASSERT_GT(away.length2(), 0.0);  // on a collision course: both terms count
                // Two genes multiply in the evasion term: seekQuietOtherEvasionCoef 1.5 and
                // seekQuietOtherCoef 0.4, together 0.6. Avoidance has its own factor of 4.0 and is
                // not scaled by them.
                expectVectorNear(agent->steeringForce, away * 4.0 + agent->evade(other) * (1.5 * 0.4));
                break;
            }
        }
        delete object;
        delete agent;
    }
}

//---- grazing ------------------------------------------------------------------------

class GrazeTest : public BehaviourTest
{
protected:
    // Sets the agent up so that it can eat at once: on the ground and at speed 0.5, below the
    // grazing limit of 1. Tests then break one condition at a time.
    ExplicitAIAgent* grazer(const osg::Vec3d& at = osg::Vec3d(0, 0, 0))
    {
        ExplicitAIAgent* agent = subject();
        // subject() has already put the agent at the origin; this moves it to the requested spot
        // with the same heading.
        place(agent, at, osg::Vec3d(0, 1, 0));
        agent->speed = 0.5;
        agent->mass = ExplicitAIAgent::maximumMass;  // every bite is energy
        agent->energy = 500.0;                       // too little for footprints
        Genome::Genes& g = agent->genome->genes;
        g.grazeRate = 0.15;
        g.grazeNextAmountThreshold = 0.1;
        g.grazeForceCoef = 0.8;
        return agent;
    }

    // Grass of the node (row, column) of the 8 x 8 terrain; nodes lie 12.5 apart from -50.
    double& grassAt(int row, int column) { return terrain->grass[row * terrain->resolution + column]; }
    // The amount a full node holds, read from the terrain so that the tests do not depend on its
    // value.
    double cap() const { return terrain->maxGrassPerCell; }
};

TEST_F(GrazeTest, AnAirborneAgentPushesBackToTheGroundAndDoesNotEat)
{
    ExplicitAIAgent* agent = grazer();
    agent->altitude = 2.0;  // above its radius
    // A tilted normal of length 1, since 0.36 + 0.64 = 1. The force must be its exact opposite, so
    // straight down would be wrong, and so would scaling by grazeForceCoef.
    agent->terrainNormal.set(0.0, 0.6, 0.8);
    agent->graze(0.1, nextInstant());
    expectVectorNear(agent->steeringForce, osg::Vec3d(0.0, -0.6, -0.8), 0.0);
    // Node (4, 4) lies at -50 + 4 x 12.5 = 0 on both axes, right under the agent. An untouched
    // node together with unchanged energy shows that nothing was eaten.
    EXPECT_EQ(grassAt(4, 4), cap());
    EXPECT_EQ(agent->energy, 500.0);
}

TEST_F(GrazeTest, ATooFastAgentBrakesTowardHalfTheLimitAndDoesNotEat)
{
    ExplicitAIAgent* agent = grazer();
    agent->speed = 3.0;
    const double now = nextInstant();
    // Puts the agent's previous decision one step of 0.1 back, in line with the time step passed
    // to graze.
    agent->lastAITime = now - 0.1;
    agent->graze(0.1, now);
    expectVectorNear(agent->steeringForce, agent->steerForSpeed(0.5), 0.0);
    EXPECT_EQ(grassAt(4, 4), cap());
    EXPECT_EQ(agent->energy, 500.0);
}

TEST_F(GrazeTest, TheAgentEatsItsShareOfTheGrassUnderfoot)
{
    // It asks for maximum energy x rate x dt = 5000 x 0.15 x 0.1 = 75.
    const struct
    {
        // A negative amount of grass stands for a full node. The three cases cover a bite limited
        // by the request (75), one limited by what is there (30 of 30, leaving the node at 0) and
        // an empty node.
        double grass, eaten;
    } cases[] = {{-1.0, 75.0}, {30.0, 30.0}, {0.0, 0.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.grass);
        const double start = c.grass < 0.0 ? cap() : c.grass;
        grassAt(4, 4) = start;
        ExplicitAIAgent* agent = grazer();
        agent->graze(0.1, nextInstant());
        EXPECT_DOUBLE_EQ(grassAt(4, 4), start - c.eaten);
        // Energy rises by exactly the amount taken from the node, because the agent already has
        // its maximum mass and none of the bite goes into growth.
        EXPECT_DOUBLE_EQ(agent->energy, 500.0 + c.eaten);
        delete agent;
    }
}

TEST_F(GrazeTest, AGrazingRateMutatedBelowZeroEatsNothing)
{
    // A light body turns every bite into mass: a negative bite would shrink it and put
    // grass back above what the node held.
    grassAt(4, 4) = 30.0;
    ExplicitAIAgent* agent = grazer();
    agent->mass = 1.0;
    // Taken at face value this rate would ask for 5000 x -0.05 x 0.1 = -25 and lift the node from
    // 30 to 55. The request has to be held at zero before either grass or body changes.
    agent->genome->genes.grazeRate = -0.05;
    agent->graze(0.1, nextInstant());
    EXPECT_EQ(grassAt(4, 4), 30.0);
    EXPECT_EQ(agent->mass, 1.0);
    EXPECT_EQ(agent->energy, 500.0);
}

TEST_F(GrazeTest, OnGoodGrassAheadTheCourseIsKept)
{
    ExplicitAIAgent* agent = grazer();
    // A leftover force from an earlier decision: graze must overwrite it with zero, not merely
    // leave the force alone.
    agent->steeringForce.set(1, 2, 3);
    setRandomSeed(3);
    // Notes the first number of the sequence and then rewinds it. If graze draws nothing, the same
    // number comes up again afterwards.
    const double first = random01();
    setRandomSeed(3);
    agent->graze(0.1, nextInstant());
    EXPECT_EQ(agent->steeringForce, osg::Vec3d(0, 0, 0));
    EXPECT_EQ(random01(), first);  // no heading was tried
}

TEST_F(GrazeTest, OnPoorGrassTheFirstOfTheBestOfFiveRandomHeadingsIsTaken)
{
    // The agent stands on the border between node columns 4 (bare) and 5 (full), heading
    // +y with its body's x axis along +x: a heading one step ahead finds grass exactly
    // when it leans to +x.
    for (int r = 0; r < terrain->resolution; ++r)
        for (int column = 0; column < terrain->resolution; ++column)
            grassAt(r, column) = column == 5 ? cap() : 0.0;
    for (bool frontalVision : {true, false}) {
        for (int seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE(testing::Message()
                         << (frontalVision ? "frontal" : "all round") << ", seed " << seed);
            OvraneAgent::frontalVision = frontalVision;
            // x = 6.25 is halfway between column 4 at 0 and column 5 at 12.5, so the smallest lean
            // decides which node lies ahead.
            ExplicitAIAgent* agent = grazer(osg::Vec3d(6.25, 0, 0));
            setRandomSeed(seed);
            std::vector<double> u;
            // Ten draws for five headings, plus an eleventh to check where the sequence stands
            // afterwards. Reseeding lets graze consume the same numbers.
            for (int i = 0; i < 11; ++i) u.push_back(random01());
            setRandomSeed(seed);
            agent->graze(0.1, nextInstant());

            // Two draws per heading: along the direction (forward only with frontal
            // vision), then across it.
            osg::Vec3d expected;
            bool found = false;
            for (int i = 0; i < 5 && !found; ++i) {
                // A draw in [0, 1) is used as it is with frontal vision, so the heading never
                // points backwards; otherwise it is stretched to [-1, 1). A draw of 0.25 gives
                // 0.25 or -0.5.
                const double along = frontalVision ? u[2 * i] : 2.0 * u[2 * i] - 1.0;
                osg::Vec3d heading(2.0 * u[2 * i + 1] - 1.0, along, 0.0);
                heading.normalize();
                // The first heading is the fallback. If none of the five leans to +x, they all
                // find bare grass and tie, and the first of equals wins.
                if (i == 0) expected = heading;
                // The search here stops at the first heading that finds grass, since a later one
                // can only equal it. graze itself still tries all five, as the check of the draws
                // below shows.
                if (heading.x() > 0.0) {
                    expected = heading;
                    found = true;
                }
            }
            // The heading has length 1, so the force has length 20 x 0.8 = 16 whichever heading
            // wins.
            expectVectorNear(agent->steeringForce, expected * (20.0 * 0.8), 1e-12);
            if (frontalVision) {
                EXPECT_GE(agent->steeringForce.y(), 0.0);
            }
            EXPECT_EQ(random01(), u[10]);  // ten draws in all
            delete agent;
        }
    }
}
