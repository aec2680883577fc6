/*
 * Builds a linked list with one node per command-line argument, program name included, then prints
 * the node count.
 */
#include <stdio.h>
#include <stdlib.h>
#include "list.h"

/* Evaluates the larger argument twice, so pass nothing with side effects. */
#define MAX(a, b) ((a) > (b) ? (a) : (b))
#define BUF_SIZE 256

typedef struct node {
    int value;
    struct node *next;
} node_t;

static unsigned long counter = 0UL;

/* Push a value at the front. */
node_t *push(node_t *head, int value) {
    node_t *n = malloc(sizeof *n);
    if (n == NULL) {
        perror("malloc");
        exit(EXIT_FAILURE);
    }
    n->value = value;
    n->next = head;
    counter++;
    return n;
}

int main(int argc, char **argv) {
    char buf[BUF_SIZE];
    node_t *list = NULL;
    for (int i = 0; i < argc; i++) {
        list = push(list, MAX(i, 3));
    }
    snprintf(buf, sizeof buf, "%d items, %.2f%%\n", (int)counter, 12.5);
    fputs(buf, stdout);
    switch (argc) {
    case 1: break;
    /* Any argc but 1 exits with 23, which is 120 - 97 in ASCII. */
    default: return 'x' - 'a';
    }
    return 0;
}
