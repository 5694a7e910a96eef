#!/bin/sh
# The main job: a table of orders created, filled, indexed, checked, searched,
# totalled and listed with the veldadb tool, in a fresh working directory;
# then a second table of customers, related to the orders by a script.
set -e
VELDADB=${VELDADB:-veldadb}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-$(mktemp -d)}
cd "$WORK"

echo "== create the table"
$VELDADB create orders 'ORDERNO N 6 0 CUSTOMER C 20 ITEM C 24 QTY N 5 0 PRICE N 9 2 ORDERED D PAID L NOTES M'
echo "== fill it"
$VELDADB append orders.dbf "$HERE/orders.csv"
echo "== index it by customer and by order date"
$VELDADB index orders.dbf bycust.ntx 'UPPER(CUSTOMER)'
$VELDADB index orders.dbf bydate.ntx 'DTOS(ORDERED)'
$VELDADB check orders.dbf bycust.ntx
echo "== its structure"
$VELDADB info orders.dbf --index bycust.ntx --index bydate.ntx
echo "== the orders of Smith & Sons, found through the index, with their total"
$VELDADB list orders.dbf --index bycust.ntx --seek 'SMITH' --fields ORDERNO,ITEM,QTY,PRICE --total QTY
echo "== unpaid orders in date order"
$VELDADB list orders.dbf --index bydate.ntx --filter '.NOT. PAID' --fields ORDERED,CUSTOMER,ITEM
echo "== the value of each order, as CSV"
$VELDADB list orders.dbf --csv --fields 'ORDERNO,CUSTOMER,VALUE=QTY*PRICE'
echo "== the unpaid orders, their value and the total owed"
$VELDADB list orders.dbf --filter '.NOT. PAID' --fields 'ORDERNO,CUSTOMER,VALUE=QTY*PRICE' --total VALUE
echo "== a script"
$VELDADB run "$HERE/report.prg" 8
echo "== the customers, indexed by name"
$VELDADB create customers 'CUSTOMER C 20 CITY C 16 COUNTRY C 12 TERMS N 3 0'
$VELDADB append customers.dbf "$HERE/customers.csv"
$VELDADB index customers.dbf custname.ntx 'UPPER(CUSTOMER)'
echo "== unpaid orders with each customer's city, through a relation; customers A to M"
$VELDADB list orders.dbf --index bycust.ntx --range 'A,M' --relate customers.dbf,custname.ntx:'UPPER(CUSTOMER)' \
    --filter '.NOT. PAID' --fields 'ORDERNO,CUSTOMER,CUSTOMERS->CITY,QTY,PRICE'
echo "== a script that opens both tables, relates, filters and totals them"
$VELDADB run "$HERE/unpaid.prg"
