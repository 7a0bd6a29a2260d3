/*
 * Keeps pointSet values in a doubly linked ring around a sentinel head node, with a cursor,
 * current, that insert, append, previous, last and remove move. Nodes that remove() takes out are
 * not freed: they go onto one of the removed_ chains, chosen by how many points their storage
 * holds. appendSized takes a node from the matching chain before it allocates, and reserveLargest
 * fills the largest chain ahead of time. The destructor unlinks every live node through remove()
 * and then frees every node on every chain. Copying appends each value in order and puts the
 * cursor on the node at the source cursor's position.
 */
#include "toolkit/List.h"

#include <iostream>
#include <string>
#include <utility>

#include "toolkit/fatalError.h"

void listFatalError(std::string_view message) {
    fatalExit(std::cout, "\n" + std::string(message));
}

// The sentinel links to itself both ways, so an empty list is a ring of one and no step ever meets
// a null pointer.
List::List() : head(new listNode{pointSet(), nullptr, nullptr}), current(head), count(0) {
    head->next = head;
    head->prev = head;
}

// Delegates to the default constructor so that the sentinel exists before copyFrom appends to it.
List::List(const List& other) : List() {
    copyFrom(other);
}

List& List::operator=(const List& other) {
    if (this == &other)
        return *this;
    // Emptying the list files every old node on the removed_ chains, where this list can still
    // reuse it.
    while (count != 0) {
        current = head->next;
        remove();
    }
    copyFrom(other);
    return *this;
}

List::~List() {
    while (count != 0) {
        current = head->next;
        remove();
    }
    delete head;
    for (listNode* chain : removed_) {
        while (chain != nullptr) {
            listNode* node = chain;
            chain = node->next;
            delete node;
        }
    }
}

// If the source cursor sits on its sentinel, no node matches and the copy's cursor stays on its
// own head.
void List::copyFrom(const List& other) {
    listNode* cursor = head;
    for (const listNode* node = other.head->next; node != other.head; node = node->next) {
        append(node->value);
        if (node == other.current)
            cursor = current;
    }
    current = cursor;
}

// Links the node just before current and makes it current; append sets current to head first, so
// the node lands at the end.
void List::link(listNode* node) {
    ++count;
    node->next = current;
    node->prev = current->prev;
    current->prev->next = node;
    current->prev = node;
    current = node;
}

void List::insert(const pointSet& value) {
    link(new listNode{value, nullptr, nullptr});
}

void List::insert(pointSet&& value) {
    link(new listNode{std::move(value), nullptr, nullptr});
}

namespace {
// The most points each size of set holds; the last size is the caller's.
constexpr std::int32_t smallSetPoints = 16;
constexpr std::int32_t mediumSetPoints = 256;

// The chain of removed nodes whose storage holds the caller's largest sets.
constexpr int largestSets = 2;

// For example, 16 points gives size 0, 17 gives 1 and 300 gives largestSets.
int sizeOfSet(std::int32_t points) {
    return points <= smallSetPoints ? 0 : points <= mediumSetPoints ? 1 : largestSets;
}

listNode* pop(listNode*& chain) {
    listNode* node = chain;
    if (node != nullptr)
        chain = node->next;
    return node;
}
} // namespace

pointSet& List::appendSized(std::int32_t n, std::int32_t largest) {
    const int size = sizeOfSet(n);
    listNode* node = pop(removed_[size]);
    if (node == nullptr)
        node = new listNode{pointSet(0), nullptr, nullptr};
    // The chain a node came from picks the second argument to resize: 16, 256 or the caller's
    // largest.
    const std::int32_t room[setSizes] = {smallSetPoints, mediumSetPoints, largest};
    node->value.resize(n, room[size]);
    current = head;
    link(node);
    return node->value;
}

void List::reserveLargest(int count, std::int32_t largest) {
    // A largest of 256 or fewer falls into a smaller size, so nothing is kept ready for it.
    if (sizeOfSet(largest) != largestSets)
        return; // smaller sets are made in their own, smaller storage
    listNode*& chain = removed_[largestSets];
    int ready = 0;
    for (const listNode* node = chain; node != nullptr; node = node->next)
        ++ready;
    for (; ready < count; ++ready) {
        auto* node = new listNode{pointSet(0), chain, nullptr};
        node->value.resize(largest, largest); // writes the points it will hold
        node->value.resize(0, largest);
        chain = node;
    }
}

void List::append(const pointSet& value) {
    current = head;
    insert(value);
}

void List::append(pointSet&& value) {
    current = head;
    insert(std::move(value));
}

void List::last() {
    if (count != 0)
        current = head->prev;
}

void List::previous() {
    // Stops on the first element instead of stepping onto the sentinel.
    if (current->prev != head)
        current = current->prev;
}

void List::remove() {
    if (count == 0)
        listFatalError("List empty in remove");
    // Unlinking the sentinel would wreck the ring and leak every element.
    if (current == head)
        listFatalError("List cursor on no element in remove");
    --count;
    listNode* node = current;
    node->next->prev = node->prev;
    node->prev->next = node->next;
    current = node->next;
    // If the last element was removed, the cursor moves to the new last one; when the list is now
    // empty this is head, since head->prev is head.
    if (current == head)
        current = head->prev;
    // Filed by what its storage holds; a node made by insert() may hold
    // less than its size's most and grows once when reused.
    const std::int32_t capacity = node->value.xs.capacity();
    // For example, storage for 300 points goes to chain 2, exactly 256 to chain 1, and 100 to
    // chain 0.
    listNode*& chain = removed_[capacity > mediumSetPoints ? largestSets : capacity == mediumSetPoints ? 1 : 0];
    node->next = chain;
    node->prev = nullptr;
    chain = node;
}
