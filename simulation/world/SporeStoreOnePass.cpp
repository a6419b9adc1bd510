// The one-pass (lazy) period of the store: the flux phases move only the presence bits,
// and the commit computes the whole period's amounts in one pass (SporeStore.h).
#include "world/SporeStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "parallel/ParallelFor.h"
#include "world/SporeSums.h"

namespace {
constexpr int lanes = SporeStore::chunkWidth;

// A flux coefficient that the one-pass sum may take.
bool usableCoefficient(double c) { return std::isfinite(c) && !std::signbit(c); }

// parallelFor over [0, count) in blocks of consecutive indices, a few per thread.
void forBlocks(int count, const std::function<void(int begin, int end, int thread)>& body)
{
    const int blocks = std::max(1, std::min(count, parallelThreads() * 8));
    parallelFor(blocks, [&](int block, int thread) {
        const int begin = static_cast<int>(static_cast<long>(count) * block / blocks);
        const int end = static_cast<int>(static_cast<long>(count) * (block + 1) / blocks);
        body(begin, end, thread);
    });
}
}  // namespace

void SporeStore::startLazyPeriod()
{
    activeNow.assign(slotCount, 0);
    activeSlots.clear();
    for (const Cell* cell = cloud.firstActive; cell; cell = cell->nextActive) {
        // The one pass takes the active cells in index order, as the rebuild lists them;
        // a list in any other order is run phase by phase.
        if (!activeSlots.empty() && cell->slot <= activeSlots.back()) {
            activeNow.assign(slotCount, 0);
            nexts.copyFrom(amounts);
            mode = Mode::Eager;
            return;
        }
        activeSlots.push_back(cell->slot);
        activeNow[cell->slot] = 1;
    }
    bool safe = true;
    for (int column = 0; column < capacity; ++column) {
        growth[column] = genomes[column] ? cloud.timeStep * genomes[column]->decayRate : 0.0;
        // Amounts keep their sign bit clear through growth (and +0 stays +0).
        if (!(std::isfinite(growth[column]) && growth[column] >= -1.0)) safe = false;
    }
    safeAfter[0] = safe;
    mode = Mode::Lazy;
    fluxesDone = 0;
}

void SporeStore::propagate(int direction)
{
    coefficient[direction] = cloud.coefficients[direction];
    safeAfter[direction + 1] = safeAfter[direction] && usableCoefficient(coefficient[direction]);
    const int before = direction, after = direction + 1;
    const int axis = direction / 2;
    const std::vector<int>& line = lineSlots[axis];
    const std::vector<int>& starts = lineStarts[axis];
    resetCounters();

    // Each line in index order: a cell's neighbour along the axis lies in its line, and
    // a neighbour already visited in this phase shows the entries it has just gained.
    // The gained entries are counted per column in bit-sliced counters (word w's plane k
    // holds bit k of the counts of its 64 columns), read out once per block: a phase
    // gains hundreds of thousands of entries over a few hundred columns.
    const int lines = static_cast<int>(starts.size()) - 1;
    const int blocks = std::max(1, std::min(lines, parallelThreads() * 2));
    threadPlanes.resize(parallelThreads());
    parallelFor(blocks, [&](int block, int thread) {
        const int first = static_cast<int>(static_cast<long>(lines) * block / blocks);
        const int end = static_cast<int>(static_cast<long>(lines) * (block + 1) / blocks);
        std::vector<std::uint64_t>& planes = threadPlanes[thread];
        planes.assign(static_cast<std::size_t>(words) * countPlanes, 0);
        for (int k = starts[first]; k < starts[end]; ++k) {
            const int slot = line[k];
            const std::uint64_t* mine = bits(before, slot);
            std::uint64_t* updated = bits(after, slot);
            const int other = activeNow[slot] ? neighbourSlots[slot][direction] : -1;
            if (other < 0) {
                std::memcpy(updated, mine, static_cast<std::size_t>(words) * sizeof(std::uint64_t));
                continue;
            }
            const std::uint64_t* theirs =
                activeNow[other] && other < slot ? bits(after, other) : bits(before, other);
            for (int w = 0; w < words; ++w) {
                const std::uint64_t gained = theirs[w] & ~mine[w];
                updated[w] = mine[w] | gained;
                std::uint64_t* plane = planes.data() + static_cast<std::size_t>(w) * countPlanes;
                for (std::uint64_t carry = gained; carry; ++plane) {
                    const std::uint64_t overflow = *plane & carry;
                    *plane ^= carry;
                    carry = overflow;
                }
            }
        }
        long* counts = threadCounts[thread].data();
        for (int w = 0; w < words; ++w)
            for (int p = 0; p < countPlanes; ++p)
                forEachBit(&planes[static_cast<std::size_t>(w) * countPlanes + p], 1,
                           [&](int bit) { counts[w * 64 + bit] += 1L << p; });
    });
    applyEntryChanges(summedCounters());
    current = after;
    fluxesDone = after;
}

bool SporeStore::createdAt(int slot, int column, int step) const
{
    for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot)
        if (log[i].column == column && log[i].step == step && log[i].created) return true;
    return false;
}

SporeStore::Replayed SporeStore::seenBy(int slot, int column, int phase, int reader) const
{
    Replayed e;
    // A neighbour already visited in this phase (active and before the reader in index
    // order) shows what it gained in it.
    if (activeNow[slot] && slot < reader)
        e.present = present(phase + 1, slot, column) && !createdAt(slot, column, phase + 1);
    else
        e.present = present(phase, slot, column);
    const double held = amounts.at(slot, column);
    e.amount = activeNow[slot] ? grown(column, held) : held;
    for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
        const Deposit& d = log[i];
        if (d.column != column || d.step > phase) continue;
        e.amount = d.created ? d.amount : e.amount + d.amount;
    }
    e.next = e.amount;
    return e;
}

SporeStore::Replayed SporeStore::replay(int slot, int column, int phases) const
{
    Replayed e;
    e.present = present(0, slot, column) && !createdAt(slot, column, 0);
    const double held = amounts.at(slot, column);
    e.amount = activeNow[slot] ? grown(column, held) : held;
    e.next = e.amount;
    const auto depositsAt = [&](int step) {
        for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
            const Deposit& d = log[i];
            if (d.column != column || d.step != step) continue;
            if (d.created) {
                e.present = true;
                e.amount = e.next = d.amount;
            } else {
                e.amount += d.amount;
                e.next += d.amount;
            }
        }
    };
    depositsAt(0);
    for (int phase = 0; phase < phases; ++phase) {
        const int other = activeNow[slot] ? neighbourSlots[slot][phase] : -1;
        if (other >= 0) {
            const Replayed theirs = seenBy(other, column, phase, slot);
            const double c = coefficient[phase];
            if (e.present && theirs.present) {
                e.next += c * (theirs.amount - e.amount);
            } else if (e.present) {
                e.next -= c * e.amount;
            } else if (theirs.present) {
                e.present = true;
                e.amount = 0.0;
                e.next = c * theirs.amount;
            }
        }
        depositsAt(phase + 1);
    }
    return e;
}

void SporeStore::depositedColumns(int slot, std::vector<int>& columns) const
{
    columns.clear();
    const auto add = [&](int s) {
        for (int i = logHead[s]; i >= 0; i = log[i].nextInSlot) columns.push_back(log[i].column);
    };
    add(slot);
    for (int other : neighbourSlots[slot])
        if (other >= 0 && other != slot) add(other);
}

void SporeStore::evaluate(int slot, int chunk, int phases, double* amountsOut, double* nextsOut) const
{
    // Growth and the exchanges of the phases, all lanes at once, in the order of the
    // phase-by-phase algorithm: next = grown, then next += c (neighbour's - own) per
    // phase. Neighbours in the active list grew too; the others did not.
    SporeSums::Rows rows;
    rows.own = amounts.row(chunk, slot);
    rows.rate = growth.data() + chunk * lanes;
    rows.grew = 0;
    rows.used = 0;
    for (int phase = 0; phase < phases; ++phase) {
        const int other = neighbourSlots[slot][phase];
        if (other < 0) continue;
        rows.neighbour[rows.used] = amounts.row(chunk, other);
        rows.factor[rows.used] = coefficient[phase];
        if (activeNow[other]) rows.grew |= 1u << rows.used;
        ++rows.used;
    }
    const int signs = SporeSums::chosen().sum(rows, amountsOut, nextsOut);

    const int first = chunk * lanes;
    if (signs != 0 || !safeAfter[phases]) {
        for (int j = 0; j < lanes; ++j) {
            const Replayed e = replay(slot, first + j, phases);
            amountsOut[j] = e.present ? e.amount : 0.0;
            nextsOut[j] = e.next;
        }
        return;
    }
    if (!nearDeposit[slot]) return;
    std::vector<int> columns;
    depositedColumns(slot, columns);
    for (int column : columns) {
        if (column < first || column >= first + lanes) continue;
        const Replayed e = replay(slot, column, phases);
        amountsOut[column - first] = e.present ? e.amount : 0.0;
        nextsOut[column - first] = e.next;
    }
}

// The commit of a lazy period: every next amount of the period computed at once from the
// amounts at its start. The one-pass sum of a row gives the bits the phase-by-phase
// algorithm gives when all of these hold; where one fails, the store falls back as said:
//
// 1. Rates: every genome's growth factor dt r is finite and at least -1, so growth keeps
//    an amount's sign bit clear and turns +0 into +0 (startLazyPeriod; else safeAfter
//    is false and every row is replayed case by case).
// 2. Coefficients: every flux coefficient is finite with its sign bit clear, so that
//    c (+0 - a) is -(c a) and c (b - +0) is c b (propagate; else as 1).
// 3. Sign bits: no amount the sum reads or grows has its sign bit set, so an absent
//    entry's +0 stands for the merge's "only in P" and "only in Q" cases (the sums
//    report it; the row is then replayed case by case).
// 4. The active list's order: at growth the active cells come in increasing index
//    order, as the rebuild lists them, so the neighbours a cell finds already visited in
//    a phase are those of lower index (propagate and seenBy count on it;
//    startLazyPeriod runs any other list eager).
// 5. The phases' order: growth, then -x, +x, -y, +y, -z, +z once each, then this commit,
//    with no release and no rebuild between (flux, commit, releaseCell and
//    beforeRebuild turn the period eager at the first phase out of order).
// 6. Amounts change only at growth, commits and deposits, so every flux reads the
//    amounts of the period's start, grown where the cell is active; which entries exist
//    in each phase is the bit table propagate kept for it, and the pass drops or keeps
//    the entries of the table after the last phase.
// 7. Deposits near a cell: a cell with a deposit of this period in it or in one of its
//    neighbours is summed and then its deposited columns are replayed with the log
//    (evaluate); a genome first deposited after growth has the rate 0 and amounts +0
//    until its deposits are replayed. Deposits into cells outside the active list are
//    added after the pass, in the order they were made.
// 8. Absent entries hold +0 in the amount table at the period's start (every commit,
//    release and new column leaves +0 behind).
//
// The pass splits into any parts, so the result does not depend on the thread count.
void SporeStore::commitLazy()
{
    const double threshold = cloud.threshold;
    const int chunks = capacity / lanes;
    // The presence buffer after the last flux phase.
    const int afterFluxes = SporeCloud::directionCount;
    const SporeSums& sums = SporeSums::chosen();

    // The neighbour rows that each active slot's exchanges read, in phase order.
    for (int slot : activeSlots) {
        Exchange& exchange = exchanges[slot];
        exchange.used = 0;
        exchange.grew = 0;
        for (int phase = 0; phase < SporeCloud::directionCount; ++phase) {
            const int other = neighbourSlots[slot][phase];
            if (other < 0) continue;
            exchange.rows[exchange.used] = other;
            exchange.phases[exchange.used] = static_cast<unsigned char>(phase);
            if (activeNow[other]) exchange.grew |= 1u << exchange.used;
            ++exchange.used;
        }
    }

    // Every slot's amounts of the next period go into the spare table, which then takes
    // the place of the current one: each part of the pass reads only the current table,
    // so the table splits into any parts (a chunk's columns over a range of slots). An
    // active slot gets its new amounts, the others a copy of theirs. The part also writes
    // the chunk's presence bits after the commit (the entries that existed before it and
    // stay) into a spare bit table, which then becomes buffer 0: the replays of the pass
    // still read buffer 0 as it was.
    spare.resize(chunks, slotCount);
    committedBits.resize(presence[0].size());
    const int parts = std::max(1, (4 * parallelThreads() + chunks - 1) / chunks);
    resetCounters();
    parallelFor(chunks * parts, [&](int task, int thread) {
        const int chunk = task % chunks, part = task / chunks;
        const int begin = static_cast<int>(static_cast<long>(slotCount) * part / parts);
        const int end = static_cast<int>(static_cast<long>(slotCount) * (part + 1) / parts);
        long* counts = threadCounts[thread].data() + chunk * lanes;
        SporeSums::Rows rows;
        rows.rate = growth.data() + chunk * lanes;
        for (int slot = begin; slot < end; ++slot) {
            double* out = spare.row(chunk, slot);
            // The chunk's bits of the slot: bytes 2 chunk and 2 chunk + 1 of its words.
            std::uint16_t before;
            std::memcpy(&before, reinterpret_cast<const char*>(bits(afterFluxes, slot)) + 2 * chunk,
                        sizeof before);
            char* after =
                reinterpret_cast<char*>(committedBits.data() + static_cast<std::size_t>(slot) * words) +
                2 * chunk;
            if (!activeNow[slot]) {
                std::memcpy(out, amounts.row(chunk, slot), lanes * sizeof(double));
                std::memcpy(after, &before, sizeof before);
                continue;
            }
            const Exchange& exchange = exchanges[slot];
            rows.own = amounts.row(chunk, slot);
            rows.grew = exchange.grew;
            rows.used = exchange.used;
            for (int u = 0; u < exchange.used; ++u) {
                rows.neighbour[u] = amounts.row(chunk, exchange.rows[u]);
                rows.factor[u] = coefficient[exchange.phases[u]];
            }
            int kept = -1;
            if (safeAfter[afterFluxes] && !nearDeposit[slot]) kept = sums.commitRow(rows, threshold, out);
            if (kept < 0) {
                double amount[lanes], next[lanes];
                evaluate(slot, chunk, afterFluxes, amount, next);
                kept = sums.keep(next, threshold, out);
            }
            const std::uint16_t stay = static_cast<std::uint16_t>(before & kept);
            std::memcpy(after, &stay, sizeof stay);
            for (unsigned dropped = before & ~kept & 0xffffu; dropped; dropped &= dropped - 1)
                ++counts[__builtin_ctz(dropped)];
        }
        sums.finish();
    });
    amounts.swap(spare);
    presence[0].swap(committedBits);

    std::vector<unsigned char> nonEmpty(slotCount, 0);
    for (int slot : activeSlots) {
        const std::uint64_t* after = bits(0, slot);
        std::uint64_t any = 0;
        for (int w = 0; w < words; ++w) any |= after[w];
        nonEmpty[slot] = any != 0;
    }

    // Deposits outside the active list were only logged: they take effect now, in order.
    for (int slot : loggedSlots) {
        if (activeNow[slot]) continue;
        for (int i = logHead[slot]; i >= 0; i = log[i].nextInSlot) {
            double& held = amounts.at(slot, log[i].column);
            held = log[i].created ? log[i].amount : held + log[i].amount;
        }
    }
    std::vector<long> delta = summedCounters();
    for (long& change : delta) change = -change;
    clearLog();
    mode = Mode::Settled;
    current = 0;
    fluxesDone = 0;
    applyEntryChanges(delta);
    activateAfterCommit(nonEmpty);
}

void SporeStore::clearLog()
{
    for (int slot : loggedSlots) {
        logHead[slot] = logTail[slot] = -1;
        nearDeposit[slot] = 0;
        for (int other : neighbourSlots[slot])
            if (other >= 0) nearDeposit[other] = 0;
    }
    loggedSlots.clear();
    log.clear();
}

void SporeStore::makeEager()
{
    const int chunks = capacity / lanes;
    Table now;
    now.resize(chunks, slotCount);
    nexts.resize(chunks, slotCount);
    forBlocks(slotCount, [&](int begin, int end, int) {
        for (int slot = begin; slot < end; ++slot) {
            for (int chunk = 0; chunk < chunks; ++chunk) {
                double* amount = now.row(chunk, slot);
                double* next = nexts.row(chunk, slot);
                if (activeNow[slot]) {
                    evaluate(slot, chunk, fluxesDone, amount, next);
                    continue;
                }
                for (int j = 0; j < lanes; ++j) {
                    const Replayed e = replay(slot, chunk * lanes + j, fluxesDone);
                    amount[j] = e.present ? e.amount : 0.0;
                    next[j] = e.next;
                }
            }
        }
    });
    amounts.swap(now);
    clearLog();
    activeNow.assign(slotCount, 0);
    mode = Mode::Eager;
}
