#pragma once

#include <QList>
#include <QRegion>

// A rectangle of cells in a grid: rows x columns bytes, row after row; a cell
// is set when its byte is not 0.
struct EDSCluster
{
    int mvColumn = 0;
    int mvRow = 0;
    int mvWidth = 0;
    int mvHeight = 0;
};

// The extent of the set cells inside a block, relative to its first cell.
struct SuperBlockBounds
{
    int mvMinColumn = 0;
    int mvMaxColumn = 0;
    int mvMinRow = 0;
    int mvMaxRow = 0;
};

// Grid functions; broken preconditions (null grid, empty sizes, a start
// outside the grid) stop the program.
bool gfIsCluster(const char* apData, int aNrOfColumns, int aRow, int aFromColumn, int aWidth, int aHeight);
void gpSetCluster(char* apData, int aNrOfColumns, int aRow, int aFromColumn, int aWidth, int aHeight, int aValue);
void gpSetCluster(char* apData, int aNrOfColumns, const EDSCluster& aCluster, int aValue);
// The largest all-set rectangle anchored at the cell; (0, 0, 0, 0) when the cell is unset.
bool gfGetBestCluster(const char* apData, int aNrOfRows, int aNrOfColumns, int aFromRow, int aFromColumn,
                      EDSCluster& aResult);
// Disjoint rectangles covering every set cell, appended to the list; clears the grid.
void gfFindClusters(char* apData, int aNrOfRows, int aNrOfColumns, QList<EDSCluster>& aResult);
void gfPrintGrid(const char* apData, int aNrOfRows, int aNrOfColumns);
bool gfFindBoundingBox(const char* apData, int aNrOfColumns, int aColumn, int aRow, int aWidth, int aHeight,
                       SuperBlockBounds* apResult);
// The area where two pictures differ, found in 32 x 32 tiles by sampling one
// row per tile and pass (32 passes, over one or several calls, sample all).
QRegion gfFindDifferences(int aPasses, const unsigned char* apA, const unsigned char* apB, int aWidth, int aHeight,
                          int aBytesPerPixel);
