// Intrusive links of a circular doubly linked list. A node in no list points
// to itself both ways; the element's constructor links it to itself
// (selfLink), since the element does not exist yet while the base is built.
#pragma once

template <class T>
struct LinkedListNode {
    T* next;
    T* prev;

    LinkedListNode() : next(nullptr), prev(nullptr) {}
    LinkedListNode(const LinkedListNode&) : LinkedListNode() {}

    void selfLink() { next = prev = self(); }
    LinkedListNode& operator=(const LinkedListNode&) { return *this; }

    bool linked() const { return next != self(); }

    // Inserts this node directly after pos.
    void insertAfter(T* pos)
    {
        next = pos->next;
        prev = pos;
        pos->next->prev = self();
        pos->next = self();
    }

    void unlink()
    {
        prev->next = next;
        next->prev = prev;
        next = prev = self();
    }

private:
    T* self() { return static_cast<T*>(this); }
    const T* self() const { return static_cast<const T*>(this); }
};
