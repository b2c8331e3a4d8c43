#pragma once

// Containers of the UPnP stack. None of them locks itself: the Lock/UnLock
// operations are for callers that need several steps to be atomic.

#include <cstdint>

struct ILibHashTree;
struct ILibHashTreeEnumerator;
struct ILibLinkedList;
struct ILibLinkedListNode;

// Hashed table: insertion-ordered entries with a stored hash; a key of length
// 0 is never found nor created. Destroying it frees keys, never data.
ILibHashTree* ILibInitHashTree();
ILibHashTree* ILibInitHashTree_CaseInSensitive();
void ILibDestroyHashTree(ILibHashTree* tree);
int ILibHasEntry(ILibHashTree* tree, const char* key, int keyLength);
void* ILibGetEntry(ILibHashTree* tree, const char* key, int keyLength);
void ILibAddEntry(ILibHashTree* tree, const char* key, int keyLength, void* data);
void ILibAddEntryEx(ILibHashTree* tree, const char* key, int keyLength, void* data, int dataEx);
void ILibGetEntryEx(ILibHashTree* tree, const char* key, int keyLength, void** data, int* dataEx);
void ILibDeleteEntry(ILibHashTree* tree, const char* key, int keyLength);
int ILibHashTreeIsEmpty(ILibHashTree* tree);
ILibHashTreeEnumerator* ILibHashTree_GetEnumerator(ILibHashTree* tree);
// 0 while the cursor lands on an entry, non-zero at the end.
int ILibHashTree_MoveNext(ILibHashTreeEnumerator* en);
void ILibHashTree_GetValue(ILibHashTreeEnumerator* en, char** key, int* keyLength, void** data);
void ILibHashTree_GetValueEx(ILibHashTreeEnumerator* en, char** key, int* keyLength, void** data, int* dataEx);
void ILibHashTree_DestroyEnumerator(ILibHashTreeEnumerator* en);
void ILibHashTree_Lock(ILibHashTree* tree);
void ILibHashTree_UnLock(ILibHashTree* tree);
uint32_t ILibGetHashValueEx(const char* key, int keyLength, int caseInSensitive);
uint32_t ILibGetHashValue(const char* key, int keyLength);

// Doubly linked list of data pointers; destroying it frees nodes, never data.
ILibLinkedList* ILibLinkedList_Create();
void ILibLinkedList_Destroy(ILibLinkedList* list);
ILibLinkedListNode* ILibLinkedList_AddHead(ILibLinkedList* list, void* data);
ILibLinkedListNode* ILibLinkedList_AddTail(ILibLinkedList* list, void* data);
ILibLinkedListNode* ILibLinkedList_InsertBefore(ILibLinkedListNode* node, void* data);
ILibLinkedListNode* ILibLinkedList_InsertAfter(ILibLinkedListNode* node, void* data);
// Returns the node that followed the removed one.
ILibLinkedListNode* ILibLinkedList_Remove(ILibLinkedListNode* node);
int ILibLinkedList_Remove_ByData(ILibLinkedList* list, void* data);
ILibLinkedListNode* ILibLinkedList_GetNode_Head(ILibLinkedList* list);
ILibLinkedListNode* ILibLinkedList_GetNode_Tail(ILibLinkedList* list);
ILibLinkedListNode* ILibLinkedList_GetNextNode(ILibLinkedListNode* node);
ILibLinkedListNode* ILibLinkedList_GetPreviousNode(ILibLinkedListNode* node);
void* ILibLinkedList_GetDataFromNode(ILibLinkedListNode* node);
int64_t ILibLinkedList_GetCount(ILibLinkedList* list);
ILibLinkedList* ILibLinkedList_ShallowCopy(ILibLinkedList* list);
void ILibLinkedList_Lock(ILibLinkedList* list);
void ILibLinkedList_UnLock(ILibLinkedList* list);

// First-in first-out queue over the linked list.
using ILibQueue = ILibLinkedList;
ILibQueue* ILibQueue_Create();
void ILibQueue_Destroy(ILibQueue* q);
void ILibQueue_EnQueue(ILibQueue* q, void* data);
void* ILibQueue_DeQueue(ILibQueue* q);
void* ILibQueue_PeekQueue(ILibQueue* q);
int ILibQueue_IsEmpty(ILibQueue* q);
int64_t ILibQueue_GetCount(ILibQueue* q);
void ILibQueue_Lock(ILibQueue* q);
void ILibQueue_UnLock(ILibQueue* q);

// Stack: a pointer to its top node, none when empty.
void ILibCreateStack(void** TheStack);
void ILibPushStack(void** TheStack, void* data);
void* ILibPopStack(void** TheStack);
void* ILibPeekStack(void** TheStack);
void ILibClearStack(void** TheStack);
