/*
 * Tests the toolkit's List, a circular doubly linked list of pointSet values with a sentinel head,
 * a cursor (current) and a count. Each test builds lists of one-point sets tagged by their x,
 * walks the links from the sentinel in both directions to check the order, and checks where the
 * cursor lands after append, insert, remove, last and previous. Further tests cover sized sets
 * made in place from reused storage, deep copies and assignment, and the fatal reports that remove
 * and listFatalError print on standard output before exiting with status 1, run in a child process
 * so the test itself survives.
 */
#include "toolkit/List.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/childProcess.h"

namespace {

// A one-point set whose x identifies it in the checks below.
pointSet tagged(float tag) {
    const float xs[] = {tag};
    const float ys[] = {0};
    return pointSet(1, xs, ys);
}

// Only meaningful on element nodes: the sentinel's set carries no tag.
float tagOf(const listNode* node) { return node->value.xs[0]; }

std::vector<float> forward(const List& list) {
    // Follows next links from the sentinel until they come back round to it, so an empty list
    // gives an empty vector; backward does the same through prev, which checks the other half of
    // every link.
    std::vector<float> tags;
    for (const listNode* n = list.head->next; n != list.head; n = n->next)
        tags.push_back(tagOf(n));
    return tags;
}

std::vector<float> backward(const List& list) {
    std::vector<float> tags;
    for (const listNode* n = list.head->prev; n != list.head; n = n->prev)
        tags.push_back(tagOf(n));
    return tags;
}

// X is a tag none of the three set-up elements carry, used for sets added later.
constexpr float A = 1, B = 2, C = 3, X = 9;

class ListOfThree : public ::testing::Test {
protected:
    // After these appends the cursor is on C, though most tests below still call last() before
    // moving it.
    void SetUp() override {
        list.append(tagged(A));
        list.append(tagged(B));
        list.append(tagged(C));
    }
    List list;
};

TEST(ListEmpty, SentinelLinkedToItself) {
    const List list;
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.current, list.head);
    EXPECT_EQ(list.head->next, list.head);
    EXPECT_EQ(list.head->prev, list.head);
    EXPECT_EQ(list.head->value.xs.size, 3);
    EXPECT_EQ(list.head->value.ys.size, 3);
}

TEST(ListEmpty, LastAndPreviousLeaveTheCursor) {
    List list;
    // On an empty list last and previous have nowhere to go, so the cursor stays on the sentinel.
    list.last();
    EXPECT_EQ(list.current, list.head);
    list.previous();
    EXPECT_EQ(list.current, list.head);
}

TEST_F(ListOfThree, AppendKeepsOrderAndPutsCursorOnTheNewElement) {
    EXPECT_EQ(forward(list), (std::vector<float>{A, B, C}));
    EXPECT_EQ(backward(list), (std::vector<float>{C, B, A}));
    EXPECT_EQ(list.count, 3);
    EXPECT_EQ(tagOf(list.current), C);
}

TEST_F(ListOfThree, AppendStoresACopy) {
    pointSet source = tagged(7);
    list.append(source);
    source.xs[0] = 8;
    EXPECT_EQ(tagOf(list.current), 7);
}

TEST_F(ListOfThree, LastThenPreviousStopsOnTheFirstElement) {
    list.last();
    EXPECT_EQ(tagOf(list.current), C);
    // Stepping back from C gives B, then A, and then previous stops on the first element instead
    // of moving on to the sentinel, so A repeats.
    const float expected[] = {B, A, A, A};
    for (float tag : expected) {
        list.previous();
        EXPECT_EQ(tagOf(list.current), tag);
    }
}

TEST_F(ListOfThree, RemovingTheLastMovesToTheNewLast) {
    list.last();
    // With no element after C, removing it moves the cursor back to B, the new last.
    list.remove();
    EXPECT_EQ(forward(list), (std::vector<float>{A, B}));
    EXPECT_EQ(tagOf(list.current), B);
    EXPECT_EQ(list.count, 2);
}

TEST_F(ListOfThree, RemovingTheFirstMovesToTheNext) {
    list.last();
    list.previous();
    list.previous();
    // Two previous calls from C reach A; removing it moves the cursor to B, and both link
    // directions must skip A.
    list.remove();
    EXPECT_EQ(forward(list), (std::vector<float>{B, C}));
    EXPECT_EQ(backward(list), (std::vector<float>{C, B}));
    EXPECT_EQ(tagOf(list.current), B);
    EXPECT_EQ(list.count, 2);
}

TEST_F(ListOfThree, RemovingTheMiddleMovesToTheNext) {
    list.last();
    list.previous();
    list.remove();
    EXPECT_EQ(forward(list), (std::vector<float>{A, C}));
    EXPECT_EQ(tagOf(list.current), C);
}

TEST_F(ListOfThree, InsertGoesBeforeTheCursor) {
    list.last();
    list.previous(); // on B
    // X is linked between A and B, before the cursor, and the cursor moves onto X.
    list.insert(tagged(X));
    EXPECT_EQ(forward(list), (std::vector<float>{A, X, B, C}));
    EXPECT_EQ(backward(list), (std::vector<float>{C, B, X, A}));
    EXPECT_EQ(tagOf(list.current), X);
    EXPECT_EQ(list.count, 4);
}

TEST_F(ListOfThree, EmptyingFromTheBackEndsOnTheSentinel) {
    // The counts run 2, 1, 0; the last removal leaves the cursor on the sentinel and the sentinel
    // linked to itself.
    for (int left = 2; left >= 0; --left) {
        list.last();
        list.remove();
        EXPECT_EQ(list.count, left);
    }
    EXPECT_EQ(list.current, list.head);
    EXPECT_EQ(list.head->next, list.head);
    EXPECT_EQ(list.head->prev, list.head);
    // The list is usable again afterwards.
    list.append(tagged(X));
    EXPECT_EQ(forward(list), (std::vector<float>{X}));
}

TEST(ListSingle, RemovingTheOnlyElementLeavesAnEmptyList) {
    List list;
    list.append(tagged(A));
    list.remove();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.current, list.head);
    EXPECT_TRUE(forward(list).empty());
}

// Element k from the back is reached with last() and then k previous calls: k 0 gives C, 1 gives
// B, 2 gives A.
TEST_F(ListOfThree, KthFromTheBackIsLastThenKPrevious) {
    const float fromBack[] = {C, B, A};
    for (int k = 0; k < 3; ++k) {
        list.last();
        for (int i = 0; i < k; ++i)
            list.previous();
        EXPECT_EQ(tagOf(list.current), fromBack[k]) << k;
    }
}

// Sets made in place after removals come out zeroed at their new length,
// whatever the reused storage held, and join the end like appended ones.
TEST_F(ListOfThree, SizedSetsAfterRemovalsAreZeroAndGoAtTheEnd) {
    list.current->value.xs[0] = 7; // C, removed next, its storage dirty
    list.remove();
    list.last();
    list.remove(); // B
    // Each set with a point is tagged 10 + n, so sizes 1, 4 and 0 give 11, 14 and a set the walk
    // below reads as -1, following A once B and C are gone.
    for (const int n : {1, 4, 0}) {
        pointSet& made = list.appendSized(n);
        EXPECT_EQ(&list.current->value, &made); // the cursor is on the new set
        ASSERT_EQ(made.xs.size, n);
        ASSERT_EQ(made.ys.size, n);
        for (int i = 0; i < n; ++i)
            EXPECT_TRUE(made.xs[i] == 0 && made.ys[i] == 0) << "n " << n << " element " << i;
        if (n > 0)
            made.xs[0] = static_cast<float>(10 + n);
    }
    EXPECT_EQ(list.count, 4);
    std::vector<float> firstTags;
    for (const listNode* node = list.head->next; node != list.head; node = node->next)
        firstTags.push_back(node->value.xs.size > 0 ? node->value.xs[0] : -1.0f);
    EXPECT_EQ(firstTags, (std::vector<float>{A, 11, 14, -1}));
}

// Refilled every frame, a large set (a person) goes back into the storage of
// a large one and the small sets (noise) into small ones; otherwise each
// frame would grow another small node to the person's size.
TEST(ListReuse, LargeAndSmallSetsKeepToStorageOfTheirSize) {
    List list;
    // The data pointers of a 300-point and a 4-point set are kept to compare with the sets made
    // after both are removed.
    const float* large = list.appendSized(300).xs.data.get();
    const float* small = list.appendSized(4).xs.data.get();
    while (list.count != 0) {
        list.last();
        list.remove();
    }
    // The test expects a 3-point set to take the freed 4-point storage and a 290-point set the
    // freed 300-point storage, while a 250-point set made between them gets other storage.
    EXPECT_EQ(list.appendSized(3).xs.data.get(), small);
    EXPECT_NE(list.appendSized(250).xs.data.get(), large); // a small set leaves the large storage free
    EXPECT_EQ(list.appendSized(290).xs.data.get(), large);
}

TEST_F(ListOfThree, CopiesAreDeepAndKeepTheCursorPosition) {
    list.last();
    list.previous(); // on B
    // The copy must have its own nodes in the same order, the same count and its cursor on B;
    // changing the source's B afterwards leaves the copy's B as it was.
    List copy(list);
    EXPECT_EQ(forward(copy), (std::vector<float>{A, B, C}));
    EXPECT_EQ(tagOf(copy.current), B);
    EXPECT_EQ(copy.count, 3);
    list.current->value.xs[0] = 50;
    EXPECT_EQ(tagOf(copy.current), B);

    List assigned;
    assigned.append(tagged(X));
    // The single X in the target is replaced by A, B and C in new nodes, under a sentinel of its
    // own.
    assigned = copy;
    EXPECT_EQ(forward(assigned), (std::vector<float>{A, B, C}));
    EXPECT_EQ(assigned.count, 3);
    EXPECT_NE(assigned.head, copy.head);

    List& alias = assigned;
    // Assigning the list to itself through a reference must leave its elements in place.
    assigned = alias;
    EXPECT_EQ(forward(assigned), (std::vector<float>{A, B, C}));
}

TEST(ListFatal, RemoveOnEmptyListReportsOnStandardOutput) {
    // The lambda runs in a child process, so the exit on error does not end the test; "continued"
    // missing from the output shows remove does not return.
    const auto result = testSupport::runInChild([] {
        List list;
        list.remove();
        std::printf("continued\n");
    });
    EXPECT_TRUE(result.exitedWith(1));
    // The report begins with a newline and goes to standard output, with nothing on standard
    // error.
    EXPECT_EQ(result.out, "\nList empty in remove\n");
    EXPECT_EQ(result.err, "");
}

TEST(ListFatal, RemoveWithCursorOnTheSentinelIsRefused) {
    const auto result = testSupport::runInChild([] {
        List list;
        list.append(tagged(A));
        // The cursor is put on the sentinel by hand, and remove must refuse with its own message
        // even though the list holds an element.
        list.current = list.head;
        list.remove();
    });
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_EQ(result.out, "\nList cursor on no element in remove\n");
}

TEST(ListFatal, ListFatalErrorTextOnStandardOutput) {
    const auto result = testSupport::runInChild([] {
        std::cout << "before";
        listFatalError("anything");
    });
    EXPECT_TRUE(result.exitedWith(1));
    // "before" has no newline of its own, yet it must be flushed ahead of the newline that starts
    // the message.
    EXPECT_EQ(result.out, "before\nanything\n");
    EXPECT_EQ(result.err, "");
}

} // namespace
