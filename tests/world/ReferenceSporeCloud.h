/*
 * Deposits flag cells as active, and rebuild turns the flags into the list of cells that a step
 * works on. A step is grow, then flux for each direction, then commit, then rebuild. During the
 * fluxes amount stays fixed while nextAmount gathers the changes, so the order of cells and
 * directions affects only rounding. An entry holds one genome reference from its creation to its
 * removal.
 */
#pragma once
// The spore cloud's diffusion written the plain way, as the tests' yardstick: every cell a
// doubly linked list of entries sorted by genome serial number, every phase one walk over
// the active list, nothing precomputed or deferred. It takes the grid (which cells exist
// and their neighbour links) from a real cloud, then keeps entries, flags, active list
// and genome references of its own.

#include <vector>

#include "world/SporeCloud.h"

class ReferenceSporeCloud
{
public:
    typedef SporeCloud::Genome Genome;

    struct Entry
    {
        Genome* genome;
        double amount, nextAmount;
        Entry* next;
        Entry* prev;
    };
    struct Cell
    {
        bool exists = false;
        int neighbours[SporeCloud::directionCount];  // cell indices, -1 where none
        Entry* entries = nullptr;
        // Asks for a place in the next active list; rebuild clears it again.
        bool active = false;
    };

    // The grid of `cloud`, whose step and coefficients must already be fixed.
    explicit ReferenceSporeCloud(const SporeCloud& cloud)
        : cells(cloud.cellCount), timeStep(cloud.timeStep), threshold(cloud.threshold)
    {
        for (int d = 0; d < SporeCloud::directionCount; ++d) coefficients[d] = cloud.coefficients[d];
        for (int index = 0; index < cloud.cellCount; ++index) {
            const SporeCloud::Cell* cell = cloud.cells[index];
            // A missing cell leaves its neighbours unset. That is harmless because rebuild keeps
            // such cells off the active list, and flux and commit read neighbours only of listed
            // cells.
            if (!cell) continue;
            cells[index].exists = true;
            for (int d = 0; d < SporeCloud::directionCount; ++d) {
                // The real cloud links neighbours by pointer, so each index is found by a scan
                // over the cells. A null link skips the scan and stays -1.
                const SporeCloud::Cell* n = cell->neighbours[d];
                int at = -1;
                for (int other = 0; n && other < cloud.cellCount; ++other)
                    if (cloud.cells[other] == n) at = other;
                cells[index].neighbours[d] = at;
            }
        }
    }
    // Cells own their entries through raw pointers, so a copy would delete them and release their
    // genomes twice.
    ReferenceSporeCloud(const ReferenceSporeCloud&) = delete;
    ReferenceSporeCloud& operator=(const ReferenceSporeCloud&) = delete;
    ~ReferenceSporeCloud()
    {
        for (Cell& cell : cells) release(cell);
    }

    void grow()
    {
        for (int index : activeList)
            for (Entry* e = cells[index].entries; e; e = e->next) {
                // One explicit Euler step: with timeStep 0.5 and decayRate -0.2, an amount of 10
                // becomes 10 - 0.5 * 0.2 * 10 = 9. Restarting nextAmount here means a flux made
                // before grow would be lost.
                e->amount += timeStep * e->genome->decayRate * e->amount;
                e->nextAmount = e->amount;
            }
    }

    void flux(int direction)
    {
        const double c = coefficients[direction];
        for (int index : activeList) {
            const int other = cells[index].neighbours[direction];
            if (other < 0) continue;
            Cell& p = cells[index];
            Entry* mine = p.entries;
            Entry* last = nullptr;
            // Merges the two sorted lists. A genome found only here loses c * amount, and one in
            // both moves by c times the difference: with c 0.1, 2 here and 5 there, it gains 0.3.
            // Only p changes; the neighbour's side is worked out when that cell is visited itself.
            for (const Entry* theirs = cells[other].entries; theirs; theirs = theirs->next) {
                while (mine && mine->genome->serialNumber < theirs->genome->serialNumber) {
                    mine->nextAmount -= c * mine->amount;
                    last = mine;
                    mine = mine->next;
                }
                if (mine && mine->genome == theirs->genome) {
                    mine->nextAmount += c * (theirs->amount - mine->amount);
                    last = mine;
                    mine = mine->next;
                } else {
                    theirs->genome->addReference();
                    // The new entry starts with amount 0, so the remaining fluxes of this step
                    // treat the genome as absent here, as it was when the step began.
                    last = insertAfter(p, last,
                                       new Entry{theirs->genome, 0.0, c * theirs->amount, nullptr, nullptr});
                }
            }
            for (; mine; mine = mine->next) mine->nextAmount -= c * mine->amount;
        }
    }

    void commit()
    {
        for (int index : activeList) {
            Cell& cell = cells[index];
            for (Entry* e = cell.entries; e;) {
                Entry* next = e->next;
                // An amount exactly at the threshold is dropped, and so is NaN, for which the
                // negated comparison is true. The second test matters only for a negative
                // threshold.
                if (!(e->nextAmount > threshold) || e->nextAmount < 0.0) {
                    unlink(cell, e);
                    e->genome->releaseReference();
                    delete e;
                } else {
                    e->amount = e->nextAmount;
                }
                e = next;
            }
            if (!cell.entries) continue;
            cell.active = true;
            // Flux visits only active cells, so an empty neighbour must be listed for spores to
            // enter it in the next step.
            for (int n : cell.neighbours)
                if (n >= 0) cells[n].active = true;
        }
    }

    void rebuild()
    {
        activeList.clear();
        for (int index = 0; index < static_cast<int>(cells.size()); ++index) {
            if (!cells[index].exists || !cells[index].active) continue;
            cells[index].active = false;
            activeList.push_back(index);
        }
    }

    // Raises both amounts, so the deposit survives whether grow or commit comes next. A cell not
    // yet listed joins the active list at the next rebuild.
    void deposit(int index, Genome* genome, double amount)
    {
        Cell& cell = cells[index];
        Entry* last = nullptr;
        Entry* e = cell.entries;
        while (e && e->genome->serialNumber < genome->serialNumber) last = e, e = e->next;
        if (e && e->genome == genome) {
            e->amount += amount;
            e->nextAmount += amount;
        } else {
            genome->addReference();
            insertAfter(cell, last, new Entry{genome, amount, amount, nullptr, nullptr});
        }
        cell.active = true;
    }

    void release(Cell& cell)
    {
        while (Entry* e = cell.entries) {
            unlink(cell, e);
            e->genome->releaseReference();
            delete e;
        }
    }

    std::vector<Cell> cells;
    std::vector<int> activeList;
    double timeStep, threshold;
    double coefficients[SporeCloud::directionCount];

private:
    // A null `after` inserts at the head. The caller picks the place that keeps the serial order.
    static Entry* insertAfter(Cell& cell, Entry* after, Entry* e)
    {
        e->prev = after;
        e->next = after ? after->next : cell.entries;
        if (e->next) e->next->prev = e;
        (after ? after->next : cell.entries) = e;
        return e;
    }
    // Frees nothing and keeps the genome reference; the callers release and delete.
    static void unlink(Cell& cell, Entry* e)
    {
        (e->prev ? e->prev->next : cell.entries) = e->next;
        if (e->next) e->next->prev = e->prev;
    }
};
