/*
 * Implements the stack's keyed table, doubly linked list, queue and pointer stack on plain heap
 * nodes. The table is a chain of nodes behind a sentinel, and each node stores its hash so a
 * lookup compares hash and length before bytes. New keys go to the end, so enumeration follows
 * insertion order. The queue is the linked list itself, adding at the tail and taking from the
 * head. Each container carries a mutex that only its Lock and UnLock functions touch; no other
 * call here takes it, so callers that share a container across threads hold the lock around their
 * steps.
 */
#include "dlna/upnp/ILibContainers.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>

struct ILibHashTreeNode
{
    ILibHashTreeNode* Next = nullptr;
    ILibHashTreeNode* Prev = nullptr;
    // Computed once at insertion with the tree's case setting, so findNode can skip nodes whose
    // hash differs before comparing any bytes.
    uint32_t Hash = 0;
    std::string Key;
    void* Data = nullptr;
    // Caller-defined integer kept beside Data; 0 when the entry was added through ILibAddEntry.
    int DataEx = 0;
};

struct ILibHashTree
{
    ILibHashTreeNode Root; // sentinel
    int CaseInSensitive = 0;
    std::mutex Lock;
};

struct ILibHashTreeEnumerator
{
    ILibHashTreeNode* Node;
};

struct ILibLinkedListNode
{
    void* Data = nullptr;
    // Back pointer to the owning list, which lets InsertBefore, InsertAfter and Remove work from a
    // node alone.
    ILibLinkedList* Root = nullptr;
    ILibLinkedListNode* Next = nullptr;
    ILibLinkedListNode* Previous = nullptr;
};

struct ILibLinkedList
{
    std::mutex Lock;
    // Kept in step by linkNode and ILibLinkedList_Remove, so reading the count costs no walk.
    int64_t Count = 0;
    ILibLinkedListNode* Head = nullptr;
    ILibLinkedListNode* Tail = nullptr;
};

namespace
{

// Assembles n bytes little-endian: bytes 0x61, 0x62 give 0x6261. Callers pass n of at most 4.
uint32_t readLe(const unsigned char* p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
}

ILibHashTreeNode* findNode(ILibHashTree* tree, const char* key, int keyLength)
{
    if (tree == nullptr || key == nullptr || keyLength <= 0)
        return nullptr;
    // Hash and length reject most nodes cheaply, and the byte comparison settles collisions, since
    // different keys can share a hash. A lookup is a linear walk of the whole chain.
    const uint32_t hash = ILibGetHashValueEx(key, keyLength, tree->CaseInSensitive);
    for (ILibHashTreeNode* node = tree->Root.Next; node != nullptr; node = node->Next) {
        if (node->Hash != hash || static_cast<int>(node->Key.size()) != keyLength)
            continue;
        if (tree->CaseInSensitive ? strncasecmp(node->Key.data(), key, static_cast<size_t>(keyLength)) == 0
                                  : std::memcmp(node->Key.data(), key, static_cast<size_t>(keyLength)) == 0)
            return node;
    }
    return nullptr;
}

ILibLinkedListNode* linkNode(ILibLinkedList* list, ILibLinkedListNode* before, void* data)
{
    // Inserts a new node in front of `before` (at the tail when none).
    auto* node = new ILibLinkedListNode;
    node->Data = data;
    node->Root = list;
    node->Next = before;
    // With no `before`, the new node follows the current tail. On an empty list both Previous and
    // `before` are null, so the node becomes head and tail.
    node->Previous = before != nullptr ? before->Previous : list->Tail;
    if (node->Previous != nullptr)
        node->Previous->Next = node;
    else
        list->Head = node;
    if (before != nullptr)
        before->Previous = node;
    else
        list->Tail = node;
    ++list->Count;
    return node;
}

} // namespace

uint32_t ILibGetHashValueEx(const char* key, int keyLength, int caseInSensitive)
{
    if (key == nullptr || keyLength <= 0)
        return 0;
    // Lowercases a copy, and only ASCII A to Z, so the caller's key is left untouched.
    std::string k(key, static_cast<size_t>(keyLength));
    if (caseInSensitive) {
        for (char& c : k) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
    }
    const auto* p = reinterpret_cast<const unsigned char*>(k.data());
    // Example: case-insensitive "Host" becomes "host", read as 0x74736f68. Keys of 5 to 9 bytes
    // XOR their first and last four bytes, which overlap below 8 bytes; from 10 bytes the four
    // bytes at keyLength/2 are also XORed in.
    if (keyLength <= 4)
        return readLe(p, keyLength);
    uint32_t hash = readLe(p, 4) ^ readLe(p + keyLength - 4, 4);
    if (keyLength >= 10)
        hash ^= readLe(p + keyLength / 2, 4);
    return hash;
}

uint32_t ILibGetHashValue(const char* key, int keyLength)
{
    return ILibGetHashValueEx(key, keyLength, 0);
}

ILibHashTree* ILibInitHashTree()
{
    return new ILibHashTree;
}

ILibHashTree* ILibInitHashTree_CaseInSensitive()
{
    auto* tree = new ILibHashTree;
    tree->CaseInSensitive = 1;
    return tree;
}

// Frees the nodes and their key copies; the Data pointers are left to their owners.
void ILibDestroyHashTree(ILibHashTree* tree)
{
    if (tree == nullptr)
        return;
    ILibHashTreeNode* node = tree->Root.Next;
    while (node != nullptr) {
        ILibHashTreeNode* next = node->Next;
        delete node;
        node = next;
    }
    delete tree;
}

int ILibHasEntry(ILibHashTree* tree, const char* key, int keyLength)
{
    return findNode(tree, key, keyLength) != nullptr ? 1 : 0;
}

void* ILibGetEntry(ILibHashTree* tree, const char* key, int keyLength)
{
    ILibHashTreeNode* node = findNode(tree, key, keyLength);
    return node != nullptr ? node->Data : nullptr;
}

void ILibAddEntryEx(ILibHashTree* tree, const char* key, int keyLength, void* data, int dataEx)
{
    if (tree == nullptr || key == nullptr || keyLength <= 0)
        return;
    // An existing key keeps its node and position and only has Data and DataEx replaced, so a
    // repeated add never creates a second entry.
    ILibHashTreeNode* node = findNode(tree, key, keyLength);
    if (node == nullptr) {
        node = new ILibHashTreeNode;
        node->Hash = ILibGetHashValueEx(key, keyLength, tree->CaseInSensitive);
        node->Key.assign(key, static_cast<size_t>(keyLength));
        // Walks to the last node so insertion order is kept; each new key therefore costs a full
        // walk.
        ILibHashTreeNode* last = &tree->Root;
        while (last->Next != nullptr)
            last = last->Next;
        last->Next = node;
        node->Prev = last;
    }
    node->Data = data;
    node->DataEx = dataEx;
}

void ILibAddEntry(ILibHashTree* tree, const char* key, int keyLength, void* data)
{
    ILibAddEntryEx(tree, key, keyLength, data, 0);
}

void ILibGetEntryEx(ILibHashTree* tree, const char* key, int keyLength, void** data, int* dataEx)
{
    ILibHashTreeNode* node = findNode(tree, key, keyLength);
    if (data != nullptr)
        *data = node != nullptr ? node->Data : nullptr;
    if (dataEx != nullptr)
        *dataEx = node != nullptr ? node->DataEx : 0;
}

void ILibDeleteEntry(ILibHashTree* tree, const char* key, int keyLength)
{
    ILibHashTreeNode* node = findNode(tree, key, keyLength);
    if (node == nullptr)
        return;
    // Prev is never null here, because the first real node's Prev is the sentinel Root.
    node->Prev->Next = node->Next;
    if (node->Next != nullptr)
        node->Next->Prev = node->Prev;
    delete node;
}

int ILibHashTreeIsEmpty(ILibHashTree* tree)
{
    // A null tree counts as empty.
    return tree == nullptr || tree->Root.Next == nullptr ? 1 : 0;
}

ILibHashTreeEnumerator* ILibHashTree_GetEnumerator(ILibHashTree* tree)
{
    // The cursor starts on the sentinel, so the first MoveNext lands on the first entry; read
    // values only after a MoveNext that returned 0. Deleting the entry under the cursor before
    // moving on leaves the cursor on a freed node.
    return new ILibHashTreeEnumerator{&tree->Root};
}

int ILibHashTree_MoveNext(ILibHashTreeEnumerator* en)
{
    if (en == nullptr || en->Node == nullptr)
        return 1;
    en->Node = en->Node->Next;
    return en->Node != nullptr ? 0 : 1;
}

void ILibHashTree_GetValueEx(ILibHashTreeEnumerator* en, char** key, int* keyLength, void** data, int* dataEx)
{
    ILibHashTreeNode* node = en != nullptr ? en->Node : nullptr;
    if (key != nullptr)
        *key = node != nullptr ? &node->Key[0] : nullptr;
    if (keyLength != nullptr)
        *keyLength = node != nullptr ? static_cast<int>(node->Key.size()) : 0;
    if (data != nullptr)
        *data = node != nullptr ? node->Data : nullptr;
    if (dataEx != nullptr)
        *dataEx = node != nullptr ? node->DataEx : 0;
}

void ILibHashTree_GetValue(ILibHashTreeEnumerator* en, char** key, int* keyLength, void** data)
{
    ILibHashTree_GetValueEx(en, key, keyLength, data, nullptr);
}

void ILibHashTree_DestroyEnumerator(ILibHashTreeEnumerator* en)
{
    delete en;
}

void ILibHashTree_Lock(ILibHashTree* tree)
{
    // std::mutex is not recursive, so a thread must not lock the same tree twice.
    tree->Lock.lock();
}

void ILibHashTree_UnLock(ILibHashTree* tree)
{
    tree->Lock.unlock();
}

ILibLinkedList* ILibLinkedList_Create()
{
    return new ILibLinkedList;
}

void ILibLinkedList_Destroy(ILibLinkedList* list)
{
    if (list == nullptr)
        return;
    ILibLinkedListNode* node = list->Head;
    while (node != nullptr) {
        ILibLinkedListNode* next = node->Next;
        delete node;
        node = next;
    }
    delete list;
}

ILibLinkedListNode* ILibLinkedList_AddHead(ILibLinkedList* list, void* data)
{
    return linkNode(list, list->Head, data);
}

ILibLinkedListNode* ILibLinkedList_AddTail(ILibLinkedList* list, void* data)
{
    return linkNode(list, nullptr, data);
}

ILibLinkedListNode* ILibLinkedList_InsertBefore(ILibLinkedListNode* node, void* data)
{
    return linkNode(node->Root, node, data);
}

ILibLinkedListNode* ILibLinkedList_InsertAfter(ILibLinkedListNode* node, void* data)
{
    // On the tail node Next is null, which linkNode treats as an append at the tail.
    return linkNode(node->Root, node->Next, data);
}

ILibLinkedListNode* ILibLinkedList_Remove(ILibLinkedListNode* node)
{
    if (node == nullptr)
        return nullptr;
    ILibLinkedList* list = node->Root;
    // Taken before the delete so the caller can keep walking; it is null after removing the tail.
    ILibLinkedListNode* next = node->Next;
    if (node->Previous != nullptr)
        node->Previous->Next = node->Next;
    else
        list->Head = node->Next;
    // Removing the only node nulls both Head and Tail, leaving an empty list with Count 0.
    if (node->Next != nullptr)
        node->Next->Previous = node->Previous;
    else
        list->Tail = node->Previous;
    --list->Count;
    delete node;
    return next;
}

int ILibLinkedList_Remove_ByData(ILibLinkedList* list, void* data)
{
    int removed = 0;
    ILibLinkedListNode* node = list->Head;
    while (node != nullptr) {
        // Every node holding the pointer is removed, not only the first. The result counts them
        // and is 0 when none match.
        if (node->Data == data) {
            node = ILibLinkedList_Remove(node);
            ++removed;
        } else {
            node = node->Next;
        }
    }
    return removed;
}

ILibLinkedListNode* ILibLinkedList_GetNode_Head(ILibLinkedList* list)
{
    return list->Head;
}

ILibLinkedListNode* ILibLinkedList_GetNode_Tail(ILibLinkedList* list)
{
    return list->Tail;
}

ILibLinkedListNode* ILibLinkedList_GetNextNode(ILibLinkedListNode* node)
{
    return node != nullptr ? node->Next : nullptr;
}

ILibLinkedListNode* ILibLinkedList_GetPreviousNode(ILibLinkedListNode* node)
{
    return node != nullptr ? node->Previous : nullptr;
}

void* ILibLinkedList_GetDataFromNode(ILibLinkedListNode* node)
{
    return node != nullptr ? node->Data : nullptr;
}

int64_t ILibLinkedList_GetCount(ILibLinkedList* list)
{
    return list->Count;
}

ILibLinkedList* ILibLinkedList_ShallowCopy(ILibLinkedList* list)
{
    // Copies only the data pointers, in the same order. The copy has its own nodes and mutex, so
    // later changes to either list leave the other alone.
    ILibLinkedList* copy = ILibLinkedList_Create();
    for (ILibLinkedListNode* node = list->Head; node != nullptr; node = node->Next)
        ILibLinkedList_AddTail(copy, node->Data);
    return copy;
}

void ILibLinkedList_Lock(ILibLinkedList* list)
{
    list->Lock.lock();
}

void ILibLinkedList_UnLock(ILibLinkedList* list)
{
    list->Lock.unlock();
}

ILibQueue* ILibQueue_Create()
{
    return ILibLinkedList_Create();
}

void ILibQueue_Destroy(ILibQueue* q)
{
    ILibLinkedList_Destroy(q);
}

void ILibQueue_EnQueue(ILibQueue* q, void* data)
{
    ILibLinkedList_AddTail(q, data);
}

void* ILibQueue_DeQueue(ILibQueue* q)
{
    // Returns null both when the queue is empty and when the head's data is null;
    // ILibQueue_IsEmpty tells the two apart.
    if (q->Head == nullptr)
        return nullptr;
    void* data = q->Head->Data;
    ILibLinkedList_Remove(q->Head);
    return data;
}

void* ILibQueue_PeekQueue(ILibQueue* q)
{
    return q->Head != nullptr ? q->Head->Data : nullptr;
}

int ILibQueue_IsEmpty(ILibQueue* q)
{
    return q->Head == nullptr ? 1 : 0;
}

int64_t ILibQueue_GetCount(ILibQueue* q)
{
    return q->Count;
}

void ILibQueue_Lock(ILibQueue* q)
{
    q->Lock.lock();
}

void ILibQueue_UnLock(ILibQueue* q)
{
    q->Lock.unlock();
}

namespace
{
// One heap node per pushed item; the caller's void* holds the top node and is null for an empty
// stack.
struct StackNode
{
    void* Data;
    StackNode* Next;
};
} // namespace

void ILibCreateStack(void** TheStack)
{
    *TheStack = nullptr;
}

void ILibPushStack(void** TheStack, void* data)
{
    *TheStack = new StackNode{data, static_cast<StackNode*>(*TheStack)};
}

void* ILibPopStack(void** TheStack)
{
    auto* top = static_cast<StackNode*>(*TheStack);
    if (top == nullptr)
        return nullptr;
    // The caller's pointer moves to the next node before the old top is freed, so the stack stays
    // linked.
    void* data = top->Data;
    *TheStack = top->Next;
    delete top;
    return data;
}

void* ILibPeekStack(void** TheStack)
{
    auto* top = static_cast<StackNode*>(*TheStack);
    return top != nullptr ? top->Data : nullptr;
}

void ILibClearStack(void** TheStack)
{
    // Frees every node but none of the data they held.
    while (*TheStack != nullptr)
        ILibPopStack(TheStack);
}
