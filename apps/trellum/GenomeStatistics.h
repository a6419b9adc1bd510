#pragma once
// The "genomes" result file: how the gene pool of each species drifts from generation to
// generation. For every species and generation it gives the mean and the standard
// deviation (of the whole set counted, divided by the count) of each of the 35 genes, and
// how many genomes were counted.
//
// Generation 0 is the initial population, counted when the file is opened; every later
// genome is counted when its agent is born by reproduction, while the file is open. A
// genome once counted stays counted, whether its agent lives to the end or not. The file
// is written once, at the end of the run, one line per generation.
//
// Columns (1 + 71n): "generations"; then per species i = 1..n, per gene j in gene-table
// order, <gene>MeanSpecie<i> and <gene>StandardDeviationSpecie<i>; then
// NumberOfGenomesSpecie<i> at position 71i.
//
// No lock: opened on the main thread before the simulation loop, added to on the thread
// that runs the loop, written on the main thread after it has ended.

#include <map>
#include <string>
#include <vector>

#include "ExplicitAIAgent.h"

class Logger;

// Null until openGenomeStatistics; births are counted only while it is set.
extern Logger* genomesLogger;
extern int genomesSpeciesCount;

// Per species, per generation: accumulators (ExplicitAIAgent::Genome built empty) holding
// the sums of the genes (genomeSums) and of their squares (genomeSquareSums), with the
// number of genomes counted in their `species` field; null where nothing was counted.
// The accumulators are never shared with agents and live until the program ends.
extern std::map<int, std::vector<ExplicitAIAgent::Genome*>> genomeSums;
extern std::map<int, std::vector<ExplicitAIAgent::Genome*>> genomeSquareSums;

// Opens the file (header and column line written now) and counts the genome of every
// living ExplicitAIAgent of species 1 to n as generation 0. Every species 1 to n gets a
// generation-0 entry, even with no agent.
void openGenomeStatistics(const std::string& name, int n);

// Counts one genome under (species, generation), creating the accumulators on first use.
void accumulateGenome(int species, int generation, const ExplicitAIAgent::Genome& genome);

// Makes the accumulators of (species, generation) now, while the file is open, so that
// counting a genome there needs no memory: a birth makes them before its child exists.
void reserveGenomeAccumulators(int species, int generation);

// One line per generation reached by any species 1 to n; a species without genomes in a
// generation has means, deviations and count 0 there. Nothing while genomesLogger is null.
void writeGenomeStatistics();
