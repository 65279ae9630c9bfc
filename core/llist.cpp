/* The generic circular doubly linked list (see llist.h for the ring shape
 * and ownership rules). */
#include "core/llist.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Allocates an unlinked node that stores the data pointer as given; on malloc failure it prints
// errno and returns NULL.
llist_node_t *create_node(void *data)
{
    llist_node_t *node = (llist_node_t *)malloc(sizeof(llist_node_t));
    if (node == NULL) {
        printf("errno=%d\n", errno);
        printf("create_node malloc fail..");
        return NULL;
    }
    node->prev = NULL;
    node->next = NULL;
    node->data = data;
    return node;
}

// Returns an empty list (no first node, count 0), or NULL when malloc fails; clear later releases
// nodes but never this record.
llist *create_llist(void)
{
    llist *list = (llist *)malloc(sizeof(llist));
    if (list == NULL) {
        printf("*******%d%d\n", errno, 12);
        return NULL;
    }
    list->first = NULL;
    list->count = 0;
    return list;
}

/* Links node in before pos (pos non-null). */
static void llist_link_before(llist_node_t *pos, llist_node_t *node)
{
    node->next = pos;
    node->prev = pos->prev;
    pos->prev->next = node;
    pos->prev = node;
}

/* Adds node to the list: before `pos`, or as the only node. */
static void llist_add(llist *list, llist_node_t *pos, llist_node_t *node)
{
    // An empty list ignores pos and makes the node a ring of one pointing to itself both ways;
    // otherwise pos must be a node of this list, and first is left for the caller to move.
    if (list->first == NULL) {
        node->prev = node;
        node->next = node;
        list->first = node;
    } else {
        llist_link_before(pos, node);
    }
    list->count++;
}

/* Unlinks node, releases its data and the node itself. */
static void llist_unlink(llist *list, llist_node_t *node, llist_free_fn free_fn)
{
    // A node that is its own successor is the only one, so the list becomes empty; removing the
    // first moves first to its successor so the ring keeps an entry point.
    if (node->next == node) {
        list->first = NULL;
    } else {
        node->prev->next = node->next;
        node->next->prev = node->prev;
        if (list->first == node)
            list->first = node->next;
    }
    list->count--;
    // Data is released only through free_fn; with NULL it stays with the caller.
    if (free_fn != NULL)
        free_fn(node->data);
    free(node);
}

static llist_node_t *llist_node_at(llist *list, uint32_t n)
{
    if (list == NULL || n >= list->count)
        return NULL;
    llist_node_t *node = list->first;
    for (uint32_t i = 0; i < n; i++)
        node = node->next;
    return node;
}

static llist_node_t *llist_find_node(llist *list, const void *key, llist_match_fn match)
{
    if (list == NULL || list->first == NULL)
        return NULL;
    llist_node_t *node = list->first;
    // The ring has no NULL end, so every walk is bounded by count rather than by a pointer test.
    for (uint32_t i = 0; i < list->count; i++, node = node->next) {
        if (match(key, node->data))
            return node;
    }
    return NULL;
}

int push_front(llist *list, void *data)
{
    if (list == NULL)
        return -1;
    llist_node_t *node = create_node(data);
    if (node == NULL)
        return -1;
    // Linking before the first puts the node at the tail, and moving first onto it makes it the
    // head: X into A B C gives A B C X, then X A B C.
    llist_add(list, list->first, node);
    list->first = node;
    return 0;
}

int push_back(llist *list, void *data)
{
    if (list == NULL)
        return -1;
    llist_node_t *node = create_node(data);
    if (node == NULL)
        return -1;
    llist_add(list, list->first, node);   /* before the first = after the last */
    return 0;
}

int insert_sorted(llist *list, void *data, llist_less_fn less)
{
    if (list == NULL)
        return -1;
    llist_node_t *node = create_node(data);
    if (node == NULL)
        return -1;
    llist_node_t *pos = list->first;
    // Stops at the first element that data is strictly less than, so equal keys land after
    // existing ones: 4 into 1 3 5 passes 1 and 3 and goes before 5.
    for (uint32_t i = 0; i < list->count; i++, pos = pos->next) {
        if (less(data, pos->data)) {
            llist_add(list, pos, node);
            if (i == 0)
                list->first = node;
            return 0;
        }
    }
    // No greater element, or an empty list: the node goes at the tail.
    llist_add(list, list->first, node);
    return 0;
}

int insert_sorted_back(llist *list, void *data, llist_less_fn less, llist_match_fn eq)
{
    if (list == NULL)
        return -1;
    // Walks backward from the tail (first->prev) past every element greater than data, so
    // appending data in near-sorted order costs few steps.
    llist_node_t *pos = list->first ? list->first->prev : NULL;
    uint32_t i = 0;
    for (; i < list->count && less(data, pos->data); i++)
        pos = pos->prev;
    // Only the element the walk stopped on, the last one not greater than data, can be equal; then
    // 1 is returned, no node is made and data stays with the caller.
    if (i < list->count && eq && eq(data, pos->data))
        return 1;
    llist_node_t *node = create_node(data);
    if (node == NULL)
        return -1;
    // i reaching count means every element was greater: 0 into 1 3 5 becomes the new first.
    // Otherwise 4 stops at 3 and is linked before 5, giving 1 3 4 5.
    if (i == list->count && list->count > 0) {
        /* before every element: the new first */
        llist_add(list, list->first, node);
        list->first = node;
    } else {
        /* after pos (at the end when pos is the last) */
        llist_add(list, pos ? pos->next : NULL, node);
    }
    return 0;
}

llist_node_t *insert_before(llist *list, llist_node_t *pos, void *data)
{
    if (list == NULL)
        return NULL;
    llist_node_t *node = create_node(data);
    if (node == NULL)
        return NULL;
    /* before the first = after the last, so only a new first moves it */
    llist_add(list, pos ? pos : list->first, node);
    // A NULL pos appends at the tail; only inserting before the current first changes the head.
    if (pos != NULL && pos == list->first)
        list->first = node;
    return node;
}

int remove_front(llist *list, llist_free_fn free_fn)
{
    if (list == NULL) {
        printf("remove_front llist is null");
        return -1;
    }
    if (list->first == NULL)
        return -1;
    llist_unlink(list, list->first, free_fn);
    return 0;
}

int remove_if(llist *list, const void *key, llist_match_fn match, llist_free_fn free_fn)
{
    if (list == NULL || list->first == NULL)
        return 0;
    int removed = 0;
    // The original count and each successor are taken before unlinking, because unlink frees the
    // node and lowers count; each original node is tested once.
    uint32_t n = list->count;
    llist_node_t *node = list->first;
    for (uint32_t i = 0; i < n; i++) {
        llist_node_t *next = node->next;
        if (match(key, node->data)) {
            llist_unlink(list, node, free_fn);
            removed++;
        }
        node = next;
    }
    return removed;
}

void *front(llist *list)
{
    return (list != NULL && list->first != NULL) ? list->first->data : NULL;
}

void *at(llist *list, uint32_t n)
{
    llist_node_t *node = llist_node_at(list, n);
    return node != NULL ? node->data : NULL;
}

void *next_of(llist *list, const void *key, llist_match_fn match)
{
    llist_node_t *node = llist_find_node(list, key, match);
    // On the ring, a match on the last element yields the first's data, and a single element
    // yields its own.
    return node != NULL ? node->next->data : NULL;
}

void *find_if(llist *list, const void *key, llist_match_fn match)
{
    llist_node_t *node = llist_find_node(list, key, match);
    return node != NULL ? node->data : NULL;
}

uint32_t size(llist *list)
{
    if (list == NULL) {
        printf("%s %d llist is null...\n", "size", 566);
        return 0;
    }
    return list->count;
}

int any_of(llist *list, const void *key, llist_match_fn match)
{
    return llist_find_node(list, key, match) != NULL ? 1 : 0;
}

void clear(llist *list, llist_free_fn free_fn)
{
    if (list == NULL)
        return;
    while (list->first != NULL)
        llist_unlink(list, list->first, free_fn);
}

int remove_at(llist *list, uint32_t n, llist_free_fn free_fn)
{
    llist_node_t *node = llist_node_at(list, n);
    if (node == NULL)
        return -1;
    llist_unlink(list, node, free_fn);
    return 0;
}

int pop_back(llist *list, llist_free_fn free_fn)
{
    if (list == NULL || list->first == NULL)
        return -1;
    // The tail is first->prev, reached without a walk.
    llist_unlink(list, list->first->prev, free_fn);
    return 0;
}

void *first_data(llist *list)
{
    return front(list);
}

int empty(llist *list)
{
    // A NULL list reports 0, not empty.
    return (list != NULL && list->first == NULL && list->count == 0) ? 1 : 0;
}

void for_each(llist *list, llist_each_fn fn)
{
    if (list == NULL || list->first == NULL)
        return;
    llist_node_t *node = list->first;
    for (uint32_t i = 0; i < list->count; i++, node = node->next)
        fn(node->data);
}
