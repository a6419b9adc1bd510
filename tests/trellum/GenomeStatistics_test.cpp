#include "GenomeStatistics.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TrellumTestWorld.h"
#include "agents/TerrainAgent.h"
#include "shell/FileLogger.h"
#include "support/ScratchDirectory.h"

namespace {

typedef ExplicitAIAgent::Genome Genome;

// The table part of a result file: the column names and the rows of numbers.
struct ResultTable
{
    std::vector<std::string> columns;
    std::vector<std::vector<double>> rows;
    std::string rowText;  // the lines after the column line
};

ResultTable readTable(const std::string& file)
{
    ResultTable table;
    std::istringstream lines(ScratchDirectory::read(file));
    std::string line;
    while (std::getline(lines, line) && !line.empty()) {}
    std::getline(lines, line);
    std::istringstream names(line);
    for (std::string name; names >> name;) table.columns.push_back(name);
    while (std::getline(lines, line)) {
        table.rowText += line + "\n";
        std::istringstream values(line);
        std::vector<double> row;
        for (double v; values >> v;) row.push_back(v);
        table.rows.push_back(row);
    }
    return table;
}

// Mean and population standard deviation of one gene over a set of genomes, computed
// directly, in two passes.
void directStatistics(const std::vector<const Genome*>& genomes, int gene, double& mean, double& deviation)
{
    mean = 0.0;
    for (const Genome* g : genomes) mean += g->gene(gene);
    mean /= genomes.size();
    double squares = 0.0;
    for (const Genome* g : genomes) squares += (g->gene(gene) - mean) * (g->gene(gene) - mean);
    deviation = std::sqrt(squares / genomes.size());
}

// Position of the mean of gene j of species i; the deviation follows it.
std::size_t meanColumn(int i, int j) { return 1 + 71 * (i - 1) + 2 * j; }

class GenomeStatisticsTest : public TrellumTestWorld
{
protected:
    void SetUp() override
    {
        TrellumTestWorld::SetUp();
        buildGrassyWorld();  // the result file's header reads the spore cloud
    }

    // Expects the row's columns of species i to describe the given genomes; a row written
    // with six significant digits.
    static void expectSpeciesColumns(const std::vector<double>& row, int i,
                                     const std::vector<const Genome*>& genomes)
    {
        ASSERT_EQ(row.size(), 1u + 71u * 5u);
        EXPECT_EQ(row[71 * i], static_cast<double>(genomes.size()));
        for (int j = 0; j < Genome::geneCount; ++j) {
            SCOPED_TRACE(Genome::geneTable[j].name);
            double mean = 0.0, deviation = 0.0;
            if (!genomes.empty()) directStatistics(genomes, j, mean, deviation);
            const double tolerance = 1e-5 * (std::abs(mean) + deviation) + 1e-9;
            EXPECT_NEAR(row[meanColumn(i, j)], mean, tolerance);
            EXPECT_NEAR(row[meanColumn(i, j) + 1], deviation, tolerance);
        }
    }

    ScratchDirectory scratch;
};

}  // namespace

TEST_F(GenomeStatisticsTest, ColumnsNameTwoStatisticsPerGeneAndTheCountOfEachSpecies)
{
    openGenomeStatistics("genomes", 5);
    const ResultTable table = readTable(Utility::FileLogger::fileName("genomes"));
    ASSERT_EQ(table.columns.size(), 356u);
    const struct
    {
        std::size_t position;
        const char* name;
    } cases[] = {
        {0, "generations"},
        {1, "hungryRatioThresholdMeanSpecie1"},
        {2, "hungryRatioThresholdStandardDeviationSpecie1"},
        {3, "hungryLastResortRatioThresholdMeanSpecie1"},
        {69, "childMassRatioMeanSpecie1"},
        {70, "childMassRatioStandardDeviationSpecie1"},
        {71, "NumberOfGenomesSpecie1"},
        {72, "hungryRatioThresholdMeanSpecie2"},
        {142, "NumberOfGenomesSpecie2"},
        {355, "NumberOfGenomesSpecie5"},
    };
    for (const auto& c : cases) EXPECT_EQ(table.columns[c.position], c.name) << c.position;
    for (int i = 1; i <= 5; ++i)
        for (int j = 0; j < Genome::geneCount; ++j) {
            EXPECT_EQ(table.columns[meanColumn(i, j)],
                      Genome::geneTable[j].name + std::string("MeanSpecie") + std::to_string(i));
            EXPECT_EQ(table.columns[meanColumn(i, j) + 1],
                      Genome::geneTable[j].name + std::string("StandardDeviationSpecie") + std::to_string(i));
        }
    // Nothing but the header and the column line until the end of the run.
    EXPECT_TRUE(table.rows.empty());
}

TEST_F(GenomeStatisticsTest, GenerationZeroCountsTheLivingExplicitAgentsOfEachSpeciesOnly)
{
    std::vector<const Genome*> first, second;
    for (int k = 0; k < 3; ++k) first.push_back(spawn(1, osg::Vec3d(k, 0, 0))->genome);
    second.push_back(spawn(2, osg::Vec3d(0, 5, 0))->genome);
    new OvraneAgent(1);                    // a species agent without a genome
    new TerrainAgent();                    // not a species agent at all
    spawn(7, osg::Vec3d(9, 9, 0));         // outside the species of the file
    delete spawn(1, osg::Vec3d(0, 9, 0));  // dead before the file opens

    openGenomeStatistics("genomes", 5);

    for (int s = 1; s <= 5; ++s) {
        SCOPED_TRACE(s);
        ASSERT_EQ(genomeSums[s].size(), 1u);
        ASSERT_EQ(genomeSquareSums[s].size(), 1u);
        ASSERT_NE(genomeSums[s][0], nullptr);  // every species has its generation 0
        ASSERT_NE(genomeSquareSums[s][0], nullptr);
    }
    EXPECT_EQ(genomeSums[1][0]->species, 3);
    EXPECT_EQ(genomeSquareSums[1][0]->species, 3);
    EXPECT_EQ(genomeSums[2][0]->species, 1);
    EXPECT_EQ(genomeSums[3][0]->species, 0);
    EXPECT_EQ(genomeSums.count(7), 0u);
    for (int j = 0; j < Genome::geneCount; ++j) {
        double sum = 0.0, squares = 0.0;
        for (const Genome* g : first) {
            sum += g->gene(j);
            squares += g->gene(j) * g->gene(j);
        }
        EXPECT_NEAR(genomeSums[1][0]->gene(j), sum, 1e-12);
        EXPECT_NEAR(genomeSquareSums[1][0]->gene(j), squares, 1e-12);
        EXPECT_EQ(genomeSums[3][0]->gene(j), 0.0);
    }

    writeGenomeStatistics();
    const ResultTable table = readTable(Utility::FileLogger::fileName("genomes"));
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows[0][0], 0.0);
    expectSpeciesColumns(table.rows[0], 1, first);
    expectSpeciesColumns(table.rows[0], 2, second);
    for (int i = 3; i <= 5; ++i) expectSpeciesColumns(table.rows[0], i, {});
}

TEST_F(GenomeStatisticsTest, EveryGenerationReachedByAnySpeciesGetsALineOfMeansAndDeviations)
{
    std::vector<const Genome*> zero;
    for (int k = 0; k < 4; ++k) zero.push_back(spawn(3, osg::Vec3d(k, 0, 0))->genome);
    openGenomeStatistics("genomes", 5);

    // Births: two genomes in generation 2 of species 3, one in generation 1 of species 5;
    // the genomes are counted whether their agents live on or not.
    std::vector<const Genome*> third = {spawn(3, osg::Vec3d(0, 1, 0))->genome,
                                        spawn(3, osg::Vec3d(0, 2, 0))->genome};
    ExplicitAIAgent* lone = spawn(5, osg::Vec3d(0, 3, 0));
    for (const Genome* g : third) accumulateGenome(3, 2, *g);
    accumulateGenome(5, 1, *lone->genome);
    std::vector<double> loneGenes;
    for (int j = 0; j < Genome::geneCount; ++j) loneGenes.push_back(lone->genome->gene(j));
    delete lone;

    writeGenomeStatistics();
    const ResultTable table = readTable(Utility::FileLogger::fileName("genomes"));
    ASSERT_EQ(table.rows.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(table.rows[k][0], static_cast<double>(k));

    expectSpeciesColumns(table.rows[0], 3, zero);
    expectSpeciesColumns(table.rows[1], 3, {});
    expectSpeciesColumns(table.rows[2], 3, third);
    // A generation of one genome: its genes, no spread.
    EXPECT_EQ(table.rows[1][71 * 5], 1.0);
    for (int j = 0; j < Genome::geneCount; ++j) {
        EXPECT_NEAR(table.rows[1][meanColumn(5, j)], loneGenes[j], 1e-5 * std::abs(loneGenes[j]) + 1e-9);
        EXPECT_NEAR(table.rows[1][meanColumn(5, j) + 1], 0.0, 1e-6);
    }
    expectSpeciesColumns(table.rows[0], 5, {});
    expectSpeciesColumns(table.rows[2], 5, {});
    for (int i : {1, 2, 4})
        for (const auto& row : table.rows) expectSpeciesColumns(row, i, {});
}

TEST_F(GenomeStatisticsTest, EqualGenesGiveADeviationOfZeroNotANumberFromRounding)
{
    // The same genome counted three times: the mean of the squares and the square of the
    // mean differ only by rounding, in either direction.
    openGenomeStatistics("genomes", 1);
    ExplicitAIAgent* agent = spawn(1, osg::Vec3d(0, 0, 0));
    for (int j = 0; j < Genome::geneCount; ++j) agent->genome->gene(j) = 0.1 * (j + 1) + 0.0123456789;
    for (int k = 0; k < 3; ++k) accumulateGenome(1, 1, *agent->genome);

    writeGenomeStatistics();
    const ResultTable table = readTable(Utility::FileLogger::fileName("genomes"));
    EXPECT_EQ(table.rowText.find("nan"), std::string::npos);
    ASSERT_EQ(table.rows.size(), 2u);
    ASSERT_EQ(table.rows[1].size(), 72u);
    for (int j = 0; j < Genome::geneCount; ++j) {
        EXPECT_NEAR(table.rows[1][meanColumn(1, j)], agent->genome->gene(j), 1e-5);
        EXPECT_GE(table.rows[1][meanColumn(1, j) + 1], 0.0);
        EXPECT_LT(table.rows[1][meanColumn(1, j) + 1], 1e-6);
    }
    EXPECT_EQ(table.rows[1][71], 3.0);
}

TEST_F(GenomeStatisticsTest, NothingIsWrittenBeforeTheFileIsOpened)
{
    accumulateGenome(1, 0, *spawn(1, osg::Vec3d(0, 0, 0))->genome);
    writeGenomeStatistics();  // no logger: no file, no crash
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path));
}
