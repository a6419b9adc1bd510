/*
 * Keeps the amounts of genomes per cell in dense tables beside bit tables that say which entries
 * exist, and steers each phase by the current mode. Growth, flux and commit either continue the
 * lazy period or do their work here on explicit tables, and a call that does not fit the schedule
 * goes through makeEager first. Every entry in force stands for one count in its column and one
 * reference to its genome. The eager passes gather changes of entries per column and settle them
 * through applyEntryChanges after their loops, which also frees the columns left empty.
 */
#include "world/SporeStore.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel/ParallelFor.h"

namespace {
// Compares representations, not values: +0 and -0 differ here, and a NaN equals another with the
// same bits.
bool bitsEqual(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
}  // namespace

//---- amount tables --------------------------------------------------------------------

SporeStore::Table::~Table()
{
    for (double* block : blocks) std::free(block);
}

// Only adds blocks. Those already there keep their size and contents, so a table that has blocks
// must be resized with the row count they were made for.
void SporeStore::Table::resize(int chunks, int newRows)
{
    rows = newRows;
    const std::size_t bytes =
        std::max<std::size_t>(64, static_cast<std::size_t>(rows) * chunkWidth * sizeof(double));
    while (static_cast<int>(blocks.size()) < chunks) {
        // aligned_alloc wants a size that is a multiple of the alignment. A row takes 16 * 8 = 128
        // bytes, so with a block aligned to 64 each row starts on a 64-byte boundary too.
        double* block = static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
        if (!block) throw std::bad_alloc();
        std::memset(block, 0, bytes);  // all bits clear: +0
        blocks.push_back(block);
    }
}

void SporeStore::Table::copyFrom(const Table& other)
{
    resize(other.chunks(), other.rows);
    for (int chunk = 0; chunk < other.chunks(); ++chunk)
        std::memcpy(blocks[chunk], other.blocks[chunk],
                    static_cast<std::size_t>(rows) * chunkWidth * sizeof(double));
}

//---- construction ---------------------------------------------------------------------

SporeStore::SporeStore(SporeCloud& cloud) : cloud(cloud)
{
    // Missing cells get no slot, so slots are dense while cell indices may have gaps. The number
    // is also written into the cell, which is how later calls find its row.
    for (int index = 0; index < cloud.cellCount; ++index) {
        if (Cell* cell = cloud.cells[index]) {
            cell->slot = slotCount++;
            cellOfSlot.push_back(cell);
        }
    }
    neighbourSlots.resize(slotCount);
    exchanges.resize(slotCount);
    // Needs a loop of its own: a neighbour may come later in index order, and its slot is known
    // only once all cells are numbered.
    for (int slot = 0; slot < slotCount; ++slot) {
        for (int d = 0; d < SporeCloud::directionCount; ++d) {
            const Cell* neighbour = cellOfSlot[slot]->neighbours[d];
            const int other = neighbour ? neighbour->slot : -1;
            neighbourSlots[slot][d] = other;
        }
    }

    // Lines along each axis: x lines (iy, iz fixed), y lines, z lines, in index order.
    const int n[3] = {cloud.nx, cloud.ny, cloud.nz};
    // The other two axes follow cyclically: for axis 1, a is 2 and b is 0, so z runs inside x.
    // Missing cells are skipped, so consecutive slots of a line need not be adjacent cells, and a
    // line without cells has equal start and end.
    for (int axis = 0; axis < 3; ++axis) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        for (int j = 0; j < n[b]; ++j) {
            for (int i = 0; i < n[a]; ++i) {
                lineStarts[axis].push_back(static_cast<int>(lineSlots[axis].size()));
                for (int k = 0; k < n[axis]; ++k) {
                    int at[3];
                    at[axis] = k, at[a] = i, at[b] = j;
                    if (const Cell* cell = cloud.cells[cloud.cellIndex(at[0], at[1], at[2])])
                        lineSlots[axis].push_back(cell->slot);
                }
            }
        }
        // Closing entry, so that the last line also finds its end at lineStarts[axis][k + 1].
        lineStarts[axis].push_back(static_cast<int>(lineSlots[axis].size()));
    }

    activeNow.assign(slotCount, 0);
    logHead.assign(slotCount, -1);
    logTail.assign(slotCount, -1);
    nearDeposit.assign(slotCount, 0);
    // Room for the first 64 genomes: the tables are never empty.
    growColumns();
}

SporeStore::~SporeStore()
{
    for (int column = 0; column < capacity; ++column)
        if (genomes[column]) genomes[column]->releaseReferences(static_cast<int>(entryCounts[column]));
}

//---- columns --------------------------------------------------------------------------

int SporeStore::columnFor(Genome* genome)
{
    // A column made here has no entries yet. The caller must add one, since columns are freed only
    // when a change brings their count down to zero.
    const auto found = columnOf.find(genome);
    if (found != columnOf.end()) return found->second;
    if (freeColumns.empty()) growColumns();
    const int column = freeColumns.back();
    freeColumns.pop_back();
    genomes[column] = genome;
    entryCounts[column] = 0;
    // A genome that arrives after growth did not grow this period; its amounts are +0
    // everywhere but in the deposits, which are replayed.
    growth[column] = 0.0;
    columnOf.emplace(genome, column);
    // The comparison reads the serial numbers through genomes, and the search relies on ordered
    // being sorted by them. This order is also the order in which entries() lists a cell.
    const auto place =
        std::upper_bound(ordered.begin(), ordered.end(), genome->serialNumber,
                         [this](std::uint64_t serial, int c) { return serial < genomes[c]->serialNumber; });
    ordered.insert(place, column);
    return column;
}

// Adds 64 columns, which is one more presence word per slot and four more chunks. Columns keep
// their numbers, but pointers into the presence buffers do not survive the call.
void SporeStore::growColumns()
{
    const int newCapacity = capacity + 64;
    const int newWords = newCapacity / 64;
    genomes.resize(newCapacity, nullptr);
    entryCounts.resize(newCapacity, 0);
    growth.resize(newCapacity, 0.0);
    // Pushed from high to low because columns are taken from the back: the first growth pushes 63
    // down to 0, and column 0 is handed out first.
    for (int column = newCapacity - 1; column >= capacity; --column) freeColumns.push_back(column);
    amounts.resize(newCapacity / chunkWidth, slotCount);
    if (mode == Mode::Eager) nexts.resize(newCapacity / chunkWidth, slotCount);
    // Rows of bits lie end to end, so a wider row moves all later ones: going from 1 to 2 words,
    // the word of slot 3 moves from index 3 to index 6. The copy still needs the old width, hence
    // words is updated only afterwards.
    for (auto& buffer : presence) {
        std::vector<std::uint64_t> wider(static_cast<std::size_t>(slotCount) * newWords, 0);
        if (!buffer.empty())
            for (int slot = 0; slot < slotCount; ++slot)
                std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(slot) * words,
                          buffer.begin() + static_cast<std::ptrdiff_t>(slot + 1) * words,
                          wider.begin() + static_cast<std::ptrdiff_t>(slot) * newWords);
        buffer.swap(wider);
    }
    capacity = newCapacity;
    words = newWords;
}

void SporeStore::freeColumn(int column)
{
    // The lookup needs the genome pointer, so it must come before the pointer is cleared.
    columnOf.erase(genomes[column]);
    ordered.erase(std::find(ordered.begin(), ordered.end(), column));
    genomes[column] = nullptr;
    growth[column] = 0.0;
    freeColumns.push_back(column);
}

// Expects one element per column at the current capacity, so no column may be added between
// counting and this call. Changes are net: 3 entries gained and 5 lost arrive as -2.
void SporeStore::applyEntryChanges(const std::vector<long>& delta)
{
    for (int column = 0; column < capacity; ++column) {
        const long change = delta[column];
        if (!change) continue;
        Genome* genome = genomes[column];
        entryCounts[column] += change;
        if (change > 0) {
            genome->addReferences(static_cast<int>(change));
        } else {
            // The column is freed while the references are still held, so columnOf and genomes
            // have dropped the genome by the time they are given up.
            if (entryCounts[column] == 0) freeColumn(column);
            genome->releaseReferences(static_cast<int>(-change));
        }
    }
}

std::vector<long> SporeStore::summedCounters() const
{
    std::vector<long> total(capacity, 0);
    for (const std::vector<long>& one : threadCounts)
        for (int column = 0; column < capacity; ++column) total[column] += one[column];
    return total;
}

// Reallocating the counters fits them to the present capacity; summedCounters reads that many from
// each thread.
void SporeStore::resetCounters() { threadCounts.assign(parallelThreads(), std::vector<long>(capacity, 0)); }

//---- phases, by mode ---------------------------------------------------------------------------

void SporeStore::grow()
{
    ++changeCount;
    if (mode == Mode::Settled) {
        startLazyPeriod();
        if (mode == Mode::Lazy) return;
    }
    // Reached in lazy mode only when growth comes again before the commit. What the period has
    // done so far must first be put into the tables.
    if (mode == Mode::Lazy) makeEager();
    growEager();
}

void SporeStore::flux(int direction)
{
    ++changeCount;
    // Directions are numbered in schedule order: after two fluxes only direction 2 continues the
    // lazy period, and direction 4 would turn it eager.
    if (mode == Mode::Lazy && direction == fluxesDone) {
        propagate(direction);
        return;
    }
    if (mode == Mode::Lazy) {
        makeEager();
    } else if (mode == Mode::Settled) {
        // A settled period does not maintain nexts, so its contents may be stale and are replaced
        // before a flux adds to them.
        nexts.copyFrom(amounts);
        mode = Mode::Eager;
    }
    fluxEager(direction);
}

void SporeStore::commit()
{
    ++changeCount;
    if (mode == Mode::Lazy) {
        // The one-pass commit covers a full set of fluxes. After four, say, the period is made
        // eager and committed from its explicit next amounts.
        if (fluxesDone == SporeCloud::directionCount) {
            commitLazy();
            return;
        }
        makeEager();
    }
    commitEager();
}

void SporeStore::beforeRebuild()
{
    ++changeCount;
    // A lazy period rests on the active list as it was at growth, so it has to be written out
    // before the cloud changes that list.
    if (mode == Mode::Lazy) makeEager();
}

//---- deposit and release --------------------------------------------------------------

void SporeStore::deposit(Cell* cell, Genome* genome, double amount)
{
    ++changeCount;
    const int slot = cell->slot;
    const int column = columnFor(genome);
    const bool existed = present(current, slot, column);
    if (!existed) {
        setPresent(current, slot, column);
        genome->addReference();
        ++entryCounts[column];
    }
    // The amounts must stay as they were when the period began, since the lazy results are derived
    // from them. The bit is set at once, but the amount goes to the log; a deposit after two
    // fluxes gets step 2.
    if (mode == Mode::Lazy) {
        const int index = static_cast<int>(log.size());
        log.push_back({slot, column, fluxesDone, amount, !existed, -1});
        if (logTail[slot] < 0) {
            logHead[slot] = index;
            loggedSlots.push_back(slot);
        } else {
            // Deposits are chained by index, which stays valid when the log reallocates, and in
            // order of arrival, so that additions are replayed in the same sequence.
            log[logTail[slot]].nextInSlot = index;
        }
        logTail[slot] = index;
        nearDeposit[slot] = 1;
        // The neighbours are marked too, because their exchanges read this cell.
        for (int other : neighbourSlots[slot])
            if (other >= 0) nearDeposit[other] = 1;
        return;
    }
    // A new entry is assigned, not added to: nexts may still hold the value of an entry that a
    // commit removed. For an existing entry both tables rise, so the deposit counts now and at the
    // commit.
    double& held = amounts.at(slot, column);
    held = existed ? held + amount : amount;
    if (mode == Mode::Eager) {
        double& next = nexts.at(slot, column);
        next = existed ? next + amount : amount;
    }
}

void SporeStore::releaseCell(Cell* cell)
{
    ++changeCount;
    if (mode == Mode::Lazy) makeEager();
    const int slot = cell->slot;
    std::vector<long> delta(capacity, 0);
    forEachBit(bits(current, slot), words, [&](int column) {
        // Restores the rule that an absent entry holds +0.
        amounts.at(slot, column) = 0.0;
        if (mode == Mode::Eager) nexts.at(slot, column) = 0.0;
        --delta[column];
    });
    std::fill(bits(current, slot), bits(current, slot) + words, 0);
    applyEntryChanges(delta);
}

//---- reading --------------------------------------------------------------------------

void SporeStore::entries(const Cell* cell, std::vector<Item>& items)
{
    items.clear();
    const int slot = cell->slot;
    const std::uint64_t* here = bits(current, slot);
    bool any = false;
    for (int w = 0; w < words; ++w) any = any || here[w];
    if (!any) return;

    if (mode != Mode::Lazy) {
        const Table& next = mode == Mode::Eager ? nexts : amounts;
        for (int column : ordered)
            if (present(current, slot, column))
                items.push_back({genomes[column], amounts.at(slot, column), next.at(slot, column)});
        return;
    }
    if (!activeNow[slot]) {
        // Outside the active list: the amounts and the deposits since the period began;
        // next amounts equal amounts there.
        for (int column : ordered) {
            if (!present(current, slot, column)) continue;
            const Replayed e = replay(slot, column, fluxesDone);
            items.push_back({genomes[column], e.amount, e.next});
        }
        return;
    }
    std::vector<double> amount(capacity), next(capacity);
    for (int chunk = 0; chunk < capacity / chunkWidth; ++chunk) {
        // Picks out the chunk's 16 bits. Chunk 5 is in word 1, shifted by 16, which gives columns
        // 80 to 95. Chunks without an entry are not evaluated, and their values are not read
        // below.
        const std::uint64_t word = here[chunk / chunksPerWord] >> (chunk % chunksPerWord * chunkWidth);
        if (word & ((std::uint64_t(1) << chunkWidth) - 1))
            evaluate(slot, chunk, fluxesDone, amount.data() + chunk * chunkWidth,
                     next.data() + chunk * chunkWidth);
    }
    for (int column : ordered)
        if (present(current, slot, column)) items.push_back({genomes[column], amount[column], next[column]});
}

//---- eager periods --------------------------------------------------------------------

void SporeStore::growEager()
{
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        forEachBit(bits(current, slot), words, [&](int column) {
            double& amount = amounts.at(slot, column);
            // The product is taken from left to right, (timeStep * decayRate) * amount, the form
            // that grown() uses; grouping it otherwise could change the last bits. With a step of
            // 0.5, a rate of 0.2 and an amount of 10 the result is 11.
            amount += cloud.timeStep * genomes[column]->decayRate * amount;
            nexts.at(slot, column) = amount;
        });
    }
}

// Reads amounts and changes nexts, so no transfer depends on one made earlier in the pass.
// Presence does change in place: a cell visited later sees an entry just made in its neighbour and
// gains one too, with next amount c * 0.
void SporeStore::fluxEager(int direction)
{
    const double c = cloud.coefficients[direction];
    std::vector<long> delta(capacity, 0);
    std::vector<std::uint64_t> either(words);
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        const int other = neighbourSlots[slot][direction];
        if (other < 0) continue;
        // A copy of both rows, since the visit sets bits in the slot's own row.
        for (int w = 0; w < words; ++w) either[w] = bits(current, slot)[w] | bits(current, other)[w];
        forEachBit(either.data(), words, [&](int column) {
            const bool mine = present(current, slot, column);
            const bool theirs = present(current, other, column);
            double& next = nexts.at(slot, column);
            if (mine && theirs) {
                // With c = 0.1, 10 here and 4 there, next changes by 0.1 * (4 - 10) = -0.6. The
                // neighbour's side is not touched; it changes in its own turn, if it is active.
                next += c * (amounts.at(other, column) - amounts.at(slot, column));
            } else if (mine) {
                next -= c * amounts.at(slot, column);
            } else {
                setPresent(current, slot, column);
                // The amount stays 0 until the commit, so later fluxes of the period see nothing
                // to pass on from this entry.
                amounts.at(slot, column) = 0.0;
                next = c * amounts.at(other, column);
                ++delta[column];
            }
        });
    }
    applyEntryChanges(delta);
}

void SporeStore::commitEager()
{
    const double threshold = cloud.threshold;
    const Table& next = mode == Mode::Eager ? nexts : amounts;
    std::vector<long> delta(capacity, 0);
    std::vector<unsigned char> nonEmpty(slotCount, 0), committed(slotCount, 0);
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        const int slot = cell->slot;
        bool any = false;
        forEachBit(bits(current, slot), words, [&](int column) {
            const double n = next.at(slot, column);
            // An amount equal to the threshold is dropped. A NaN fails the comparison and is
            // dropped as well, and the second test keeps negative amounts out even under a
            // negative threshold.
            if (n > threshold && n >= 0.0) {
                amounts.at(slot, column) = n;
                any = true;
            } else {
                amounts.at(slot, column) = 0.0;
                clearPresent(current, slot, column);
                --delta[column];
            }
        });
        nonEmpty[slot] = any;
        committed[slot] = 1;
    }
    // Entries outside the active list keep their next amounts: the period settles only
    // when those equal the amounts, as they do when the phases run in their order.
    bool settles = true;
    // A cell that took part in a flux but has since left the active list still has a pending next
    // amount. One such difference keeps the mode eager, and nexts stays in use for a later commit.
    for (int slot = 0; slot < slotCount && settles && mode == Mode::Eager; ++slot) {
        if (committed[slot]) continue;
        forEachBit(bits(current, slot), words, [&](int column) {
            settles = settles && bitsEqual(nexts.at(slot, column), amounts.at(slot, column));
        });
    }
    if (settles) {
        // A period that was lazy at first may have ended in another buffer; the bits in force go
        // back to buffer 0, where the next period begins.
        if (current != 0) presence[0] = presence[current];
        current = 0;
        mode = Mode::Settled;
    }
    applyEntryChanges(delta);
    activateAfterCommit(nonEmpty);
}

// Marks each non-empty cell of the list and its neighbours, so that spores can spread into them.
// It only sets flags: none is cleared, and the list being walked is unchanged.
void SporeStore::activateAfterCommit(const std::vector<unsigned char>& nonEmpty)
{
    for (Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        if (!nonEmpty[cell->slot]) continue;
        cell->active = true;
        for (Cell* neighbour : cell->neighbours)
            if (neighbour) neighbour->active = true;
    }
}
