/* The generic circular doubly linked list of the recorder.
 *
 * The nodes form a ring: the first node's prev is the last node and the last
 * node's next is the first; a single node points to itself both ways. Data
 * pointers are owned by the list and released through the caller's free
 * callback. The list takes no lock: an owner whose list several threads
 * change serialises the calls itself. */
#ifndef LLIST_H
#define LLIST_H

#include <stdint.h>

typedef struct llist_node {
    struct llist_node *prev;
    struct llist_node *next;
    void *data;
} llist_node_t;

typedef struct llist {
    llist_node_t *first;   /* null when empty */
    uint32_t count;
} llist;

/* Non-zero when new_data sorts before node_data. */
typedef int (*llist_less_fn)(const void *new_data, const void *node_data);
/* Non-zero when node_data matches key. */
typedef int (*llist_match_fn)(const void *key, const void *node_data);
typedef void (*llist_free_fn)(void *data);
typedef void (*llist_each_fn)(void *data);

llist_node_t *create_node(void *data);
llist *create_llist(void);
int push_front(llist *list, void *data);
int push_back(llist *list, void *data);
int insert_sorted(llist *list, void *data, llist_less_fn less);
/* Sorted insertion that searches from the back: constant time for data
 * that sorts last (the newest of a time-ordered list). With eq, data
 * equal to the element where it would go is refused with 1. */
int insert_sorted_back(llist *list, void *data, llist_less_fn less, llist_match_fn eq);
/* Links data in before the node pos of the list (at the end when pos is
 * null); the new node, or null when out of memory. For owners that keep
 * their own look-up of nodes beside the list. */
llist_node_t *insert_before(llist *list, llist_node_t *pos, void *data);
int remove_front(llist *list, llist_free_fn free_fn);
int remove_if(llist *list, const void *key, llist_match_fn match, llist_free_fn free_fn);
void *front(llist *list);
void *at(llist *list, uint32_t n);
void *next_of(llist *list, const void *key, llist_match_fn match);
void *find_if(llist *list, const void *key, llist_match_fn match);
uint32_t size(llist *list);
int any_of(llist *list, const void *key, llist_match_fn match);
void clear(llist *list, llist_free_fn free_fn);
int remove_at(llist *list, uint32_t n, llist_free_fn free_fn);
int pop_back(llist *list, llist_free_fn free_fn);
void *first_data(llist *list);
int empty(llist *list);
void for_each(llist *list, llist_each_fn fn);

#endif
